/*
 * Runs HWLabelDetector against a simulated machine and a real label store in a temporary folder.
 * The engine double supplies device ids and channel counts, the simulated devices supply names,
 * and detection writes the resulting labels to the store. The tests set merge, which adds labels
 * only where a channel has none, against replace, which rebuilds both sides. They also check that
 * a merge is saved once and as a whole, and that a refused detection leaves the store empty.
 */
#include "devices/hw_label_detector.hpp"

#include <gtest/gtest.h>

#include "health/label_test_support.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/device_set_spec.hpp"
#include "settings/store_file_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/store_pool.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

using namespace LabelTests;
using Mode = HWLabelDetector::Mode;
using Names = std::vector<std::string>;

// These ids tie the two halves of the set-up together: machine() gives them to its devices and the
// fixture puts them in the engine configuration.
constexpr std::uint32_t kInputDevice = 100;
constexpr std::uint32_t kOutputDevice = 200;

platform::DeviceSetSpec machine() {
  platform::DeviceSpec input;
  input.id = kInputDevice;
  input.name = "USB Desk";
  input.manufacturer = "ZX4";
  input.uid = "desk";
  input.inputStreams = {4};
  // One name for each kind of result: an empty name falls back to "In 1" or "In 4", "Kick" is used
  // as it stands, and the bare number "3" gets the shortened device name, "Desk 3".
  input.inputChannelNames = {"", "Kick", "3", ""};
  platform::DeviceSpec output;
  output.id = kOutputDevice;
  output.name = "Speakers Room";
  output.manufacturer = "ZX4";
  // The output device gets no channel names, so its labels fall back to "Out 1" and "Out 2".
  output.uid = "room";
  output.outputStreams = {2};
  return {{input, output}, std::nullopt, std::nullopt};
}

class HWLabelDetectorTest : public testing::Test {
 protected:
  // Members are built in the order they are declared, so the folder exists before the store takes
  // its path, and the events and hardware before the engine that uses them.
  HWLabelDetectorTest() : store(test::storePool(), folder.path() / "hw-labels.json"), engine(events, hardware) {
    run(store.load());
    // Four input and two output channels, matching the labels the tests expect.
    engine.configuration = {kInputDevice, kOutputDevice, 4, 2};
  }

  HWLabelDetector::DetectionResult detect(Mode mode) {
    // A new detector for each call, so whatever carries over between two detections comes from the
    // store or the engine.
    HWLabelDetector detector(engine, store);
    return run(detector.detect(mode));
  }

  std::shared_ptr<platform::AudioHardware> hardware = std::make_shared<platform::AudioHardware>(machine());
  test::TemporaryFolder folder;
  // The constructor's initializer replaces this default, so the store always has the path in the
  // temporary folder.
  HWLabelStore store{test::storePool()};
  std::vector<std::string> events;
  RecordingEngine engine;
};

TEST_F(HWLabelDetectorTest, AnEngineWithoutChannelsIsNotConfigured) {
  engine.configuration = {};
  try {
    detect(Mode::replace);
    // FAIL() records the failure and returns; without it a detection that did not throw would pass
    // unnoticed.
    FAIL() << "detection went ahead";
  } catch (const HWLabelDetectionError& error) {
    EXPECT_EQ(error.kind(), HWLabelDetectionErrorCase::engineNotConfigured);
    EXPECT_STREQ(error.what(), "Engine not configured - start the engine first to detect I/O");
    EXPECT_EQ(error.httpStatus(), HTTPStatuses::conflict);
  }
  EXPECT_TRUE(store.allInputs().empty());
}

TEST_F(HWLabelDetectorTest, NamesComeFromTheDevices) {
  const auto result = detect(Mode::merge);
  EXPECT_EQ(namesOf(result.createdInputs), (Names{"In 1", "Kick", "Desk 3", "In 4"}));
  EXPECT_EQ(namesOf(result.createdOutputs), (Names{"Out 1", "Out 2"}));
  const HWLabel& first = result.createdInputs[0];
  EXPECT_EQ(first.hwType, HWType::input);
  // Indices count from zero while fallback names count from one: index 0 is "In 1".
  EXPECT_EQ(first.hwIndex, 0);
  EXPECT_EQ(first.channelCount, 1);
  EXPECT_EQ(first.hwDeviceName, "USB Desk");
  // An empty channel name is recorded as no name at all, not as an empty string.
  EXPECT_EQ(first.hwChannelName, std::nullopt);
  EXPECT_EQ(first.color, std::nullopt);
  EXPECT_EQ(result.createdInputs[1].hwChannelName, "Kick");
  EXPECT_EQ(result.createdOutputs[1].hwDeviceName, "Speakers Room");
  EXPECT_EQ(result.inputs, store.allInputs());
  EXPECT_EQ(result.outputs.size(), 2u);
}

TEST_F(HWLabelDetectorTest, MergeFillsOnlyChannelsWithoutALabel) {
  // With channels 0 and 2 labelled, merge has only 1 and 3 left to fill.
  run(store.add(makeLabel("Vocal", HWType::input, 0)));
  run(store.add(makeLabel("Bass", HWType::input, 2)));
  const auto result = detect(Mode::merge);
  EXPECT_EQ(namesOf(result.createdInputs), (Names{"Kick", "In 4"}));
  // The full list follows the channel index, not the order of adding: "Kick" at 1 comes before
  // "Bass" at 2.
  EXPECT_EQ(namesOf(result.inputs), (Names{"Vocal", "Kick", "Bass", "In 4"}));
}

TEST_F(HWLabelDetectorTest, MergeComparesOnlyTheIndex) {
  HWLabel stereo = makeLabel("Pair", HWType::input, 0);
  // The pair spans channels 0 and 1, yet only its index 0 counts as labelled, so channel 1 still
  // gets a label of its own.
  stereo.channelCount = 2;
  const std::vector<HWLabel> built = HWLabelDetector::buildSide(
      {HWType::input, 2, "USB Desk", {}, "In"}, {stereo}, Mode::merge);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].hwIndex, 1);
}

// A channel name an operator already gave to another label (of either
// side, in any normalisation) takes the first free number instead of
// failing the whole detection.
TEST_F(HWLabelDetectorTest, MergeNumbersAChannelNameThatIsAlreadyTaken) {
  // Input channel 2 would be called "Desk 3". That name is taken and so is "Desk 3 2", which
  // leaves "Desk 3 3".
  run(store.add(makeLabel("Desk 3", HWType::output, 5)));
  run(store.add(makeLabel("Desk 3 2", HWType::output, 6)));
  const auto result = detect(Mode::merge);
  EXPECT_EQ(namesOf(result.createdInputs), (Names{"In 1", "Kick", "Desk 3 3", "In 4"}));
  EXPECT_EQ(namesOf(store.allInputs()), (Names{"In 1", "Kick", "Desk 3 3", "In 4"}));
}

// The whole merge is one save: when it fails, no label of it stays.
TEST_F(HWLabelDetectorTest, AMergeWhoseSaveFailsAddsNothing) {
  run(store.add(makeLabel("Vocal", HWType::input, 0)));
  {
    // The limit ends with this block, so it no longer applies to the reload below.
    const test::FileSizeLimit limit(16);
    try {
      detect(Mode::merge);
      FAIL() << "the save went through";
    } catch (const HWLabelStoreError& error) {
      EXPECT_EQ(error.kind(), HWLabelStoreErrorCase::ioError);
    }
  }
  EXPECT_EQ(namesOf(store.allInputs()), (Names{"Vocal"}));
  EXPECT_TRUE(store.allOutputs().empty());
  // Reads the file back, to show that the failed save left its earlier content intact and not just
  // the labels in memory.
  run(store.reload());
  EXPECT_EQ(namesOf(store.allInputs()), (Names{"Vocal"}));
}

// Writes through to the real files and counts the saves.
class CountingFileIO final : public StoreFileIO {
 public:
  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  void createDirectories(const std::filesystem::path& folder) override { real_->createDirectories(folder); }
  std::string readFile(const std::filesystem::path& path) override { return real_->readFile(path); }
  void replaceFile(const std::filesystem::path& path, std::string_view bytes) override {
    // Counted before the call is passed on, so a write that throws counts too.
    ++saves;
    real_->replaceFile(path, bytes);
  }
  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    real_->moveWithoutReplacing(from, to);
  }
  std::vector<std::string> regularFileNames(const std::filesystem::path& folder) override {
    return real_->regularFileNames(folder);
  }
  void removeFile(const std::filesystem::path& path) override { real_->removeFile(path); }

  int saves = 0;

 private:
  std::shared_ptr<StoreFileIO> real_ = systemStoreFileIO();
};

TEST_F(HWLabelDetectorTest, AMergeSavesOnceForAllItAdds) {
  const auto io = std::make_shared<CountingFileIO>();
  HWLabelStore counted(test::storePool(), folder.path() / "counted.json", io);
  run(counted.load());
  // Drops any write made by load(), leaving only those of the detection.
  io->saves = 0;
  HWLabelDetector detector(engine, counted);
  const auto result = run(detector.detect(Mode::merge));
  // Four inputs and two outputs, all new because this store starts empty.
  EXPECT_EQ(result.createdInputs.size() + result.createdOutputs.size(), 6u);
  EXPECT_EQ(io->saves, 1);
}

TEST_F(HWLabelDetectorTest, ReplaceRebuildsEveryLabelButKeepsTheIdsOfLabelledChannels) {
  // Input 1 and output 0 lie within the four and two detected channels, so their labels get new
  // names but keep their ids. Input 9 and output 3 lie beyond them and are dropped.
  const HWLabel vocal = makeLabel("Vocal", HWType::input, 1);
  const HWLabel beyond = makeLabel("Old", HWType::input, 9);
  const HWLabel main = makeLabel("Main L", HWType::output, 0);
  const HWLabel otherSide = makeLabel("Other side", HWType::output, 3);
  for (const HWLabel& label : {vocal, beyond, main, otherSide}) run(store.add(label));

  const auto result = detect(Mode::replace);
  EXPECT_EQ(namesOf(result.inputs), (Names{"In 1", "Kick", "Desk 3", "In 4"}));
  EXPECT_EQ(namesOf(result.outputs), (Names{"Out 1", "Out 2"}));
  EXPECT_EQ(result.inputs[1].id, vocal.id);
  EXPECT_EQ(result.outputs[0].id, main.id);
  // Channels that had no label must not take over the id of a dropped one.
  for (const HWLabel& label : {result.inputs[0], result.inputs[2], result.outputs[1]}) {
    EXPECT_NE(label.id, beyond.id);
    EXPECT_NE(label.id, otherSide.id);
  }
  EXPECT_EQ(store.get(beyond.id), std::nullopt);
}

TEST(HWLabelDetectorModes, HaveTheirTextForms) {
  EXPECT_EQ(modeText(Mode::merge), "merge");
  EXPECT_EQ(modeText(Mode::replace), "replace");
  EXPECT_EQ(modeFromText("replace"), Mode::replace);
  // The text must match exactly, case included; anything else gives no mode instead of a default.
  EXPECT_EQ(modeFromText("Merge"), std::nullopt);
}

}  // namespace
}  // namespace zx4
