// Switching a recording track's secondary copy on and off while it records.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "recorder_fixture.hpp"

namespace zx4 {
namespace {

using test::eventually;

class SecondaryToggleTest : public test::RecorderFixture {};

TEST_F(SecondaryToggleTest, OnATrackThatDoesNotRecordNothingHappens) {
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::wav));
  EXPECT_TRUE(setSecondary(recorder, true));
  EXPECT_TRUE(setSecondary(recorder, false));
  EXPECT_EQ(logs.count("setSecondaryEnabled no-op (not recording)"), 2);
  EXPECT_FALSE(std::filesystem::exists(folder / "secondary"));
}

TEST_F(SecondaryToggleTest, OffAndOnAgainWhileRecordingLeavesThePrimaryAlone) {
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::wav));
  start(recorder);
  test::feed(buffer(), 0, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0) && settled(1));

  EXPECT_TRUE(setSecondary(recorder, false));
  EXPECT_TRUE(setSecondary(recorder, false));
  EXPECT_EQ(logs.count("Secondary writer closed live"), 1);
  EXPECT_EQ(logs.count("Secondary already disabled"), 1);
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 1));

  test::feed(buffer(), 8192, 8192, BitDepth::int24);  // the primary only
  ASSERT_TRUE(settled(0));
  EXPECT_TRUE(setSecondary(recorder, true));
  EXPECT_TRUE(setSecondary(recorder, true));
  EXPECT_EQ(logs.count("Secondary writer enabled live"), 1);
  EXPECT_EQ(logs.count("Secondary already enabled"), 1);
  test::feed(buffer(), 16384, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0) && settled(1));
  recorder->stop();

  const auto primary = test::sortedFiles(folder / "primary");
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(test::readWav(primary[0]).samples.size(), 3u * 8192);
  const auto secondary = test::sortedFiles(folder / "secondary");
  ASSERT_EQ(secondary.size(), 2u);
  EXPECT_EQ(test::readWav(secondary[0]).samples.size(), 8192u);
  const auto live = test::readWav(secondary[1]);
  ASSERT_EQ(live.samples.size(), 8192u);
  EXPECT_EQ(live.samples[0], test::expectedCode(16384, BitDepth::int24))
      << "a live copy starts with the audio after it was switched on";
}

TEST_F(SecondaryToggleTest, ARecorderWithoutASecondaryFormatCannotEnableOne) {
  auto recorder = makeRecorder(makeConfig());
  start(recorder);
  const auto answer = switchSecondary(recorder, true);
  EXPECT_FALSE(answer.done);
  EXPECT_EQ(answer.failure, "The secondary copy is not recorded: no secondary folder is set");
  EXPECT_EQ(logs.count("Cannot enable secondary: no secondaryFormat configured"), 1);
  recorder->stop();
}

// A copy switched on whose folder cannot be made (a file stands in its
// way) is read from then on and tried again every second; the first try
// once the folder can be made opens the copy, which holds what follows, and
// the track is told how much of the copy was lost.
TEST_F(SecondaryToggleTest, ACopyThatCouldNotOpenIsTriedAgainEverySecondUntilItOpens) {
  constexpr std::uint64_t kBlock = 8192;
  const auto blocker = folder / "blocker";
  std::ofstream(blocker) << "not a folder";
  RecordingConfig config = makeConfig(BitDepth::int24, AudioFileFormat::bwf);
  config.secondaryOutputDirectory = blocker / "copies";
  auto recorder = makeRecorder(config);
  std::mutex toldLock;
  std::vector<std::string> told;
  recorder->setFaultHandler([&](std::uint16_t, const std::string& sentence) {
    std::lock_guard guard(toldLock);
    told.push_back(sentence);
  });
  test::awaitOn(runtime, [&] { return recorder->start(track); });  // the track asks for no copy yet
  std::uint64_t fed = 0;
  const auto feedBlock = [&] {
    test::feed(buffer(), fed, kBlock, BitDepth::int24);
    fed += kBlock;
    return settled(0) && (!render::ringbuffer_is_consumer_active(buffer(), 1) || settled(1));
  };
  ASSERT_TRUE(feedBlock());

  const auto answer = switchSecondary(recorder, true);
  EXPECT_FALSE(answer.done);
  EXPECT_EQ(answer.failure, "The secondary copy is not recorded: Cannot create the recording folder " +
                                (blocker / "copies").string() + ": Not a directory");
  ASSERT_TRUE(render::ringbuffer_is_consumer_active(buffer(), 1)) << "the copy is read while it has no file";
  ASSERT_TRUE(feedBlock());
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(eventually([&] { return recorder->secondary().status().kind == WriterStatus::Case::error; }))
      << "its try fails: the file still stands in the way";
  std::filesystem::remove(blocker);
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(feedBlock());
  const std::string resumed = "The secondary copy resumed after a write failure: 0.341 s of the copy were lost";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(toldLock);
    return told == std::vector<std::string>{resumed};
  }));
  recorder->stop();

  EXPECT_EQ(test::readWav(test::sortedFiles(folder / "primary").at(0)).samples.size(), 5 * kBlock);
  const auto copies = test::sortedFiles(blocker / "copies");
  ASSERT_EQ(copies.size(), 1u);
  const auto copy = test::readWav(copies[0]);
  ASSERT_EQ(copy.samples.size(), 2 * kBlock) << "the two blocks from its opening on";
  EXPECT_EQ(copy.samples[0], test::expectedCode(3 * kBlock, BitDepth::int24));
}

// A disable that arrives while an enable is still opening its file wins:
// the copy ends in the state last asked for, and the opened file is gone.
TEST_F(SecondaryToggleTest, ADisableDuringAnEnablesOpenEndsOff) {
  auto openGate = std::make_shared<test::Gate>(true);
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::bwf), 1u << 16,
                               [openGate](AudioFileFormat format) {
                                 return std::make_shared<test::GatedWriter>(
                                     format == AudioFileFormat::bwf ? openGate : nullptr, nullptr);
                               });
  start(recorder);
  EXPECT_TRUE(setSecondary(recorder, false));
  ASSERT_TRUE(test::sortedFiles(folder / "secondary").empty());

  openGate->close();
  auto enabling = std::async(std::launch::async, [&] { return setSecondary(recorder, true); });
  ASSERT_TRUE(openGate->waitForWaiter());
  EXPECT_TRUE(setSecondary(recorder, false));
  openGate->open();
  EXPECT_FALSE(enabling.get());

  EXPECT_EQ(recorder->secondary().writer(), nullptr);
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 1));
  EXPECT_TRUE(test::sortedFiles(folder / "secondary").empty());
  recorder->stop();
}

// The secondary file is full after one block, and the file that replaces
// it is held while it opens; the toggles of a row arrive meanwhile. The
// last toggle wins, the rotated file gives way, and toggles keep working.
struct ParkedRotationCase {
  const char* name;
  std::vector<bool> toggles;
};

void PrintTo(const ParkedRotationCase& row, std::ostream* out) { *out << row.name; }

class ParkedRotation : public test::RecorderFixture,
                       public ::testing::WithParamInterface<ParkedRotationCase> {
 protected:
  // Secondary writers: the first takes one block, the second (the
  // rotation's) waits at `rotationGate` while it opens, later ones are plain.
  TrackRecorder::WriterFactory factory() {
    return [gate = rotationGate, created = std::make_shared<std::atomic<int>>(0)](
               AudioFileFormat format) -> std::shared_ptr<AudioWriter> {
      if (format != AudioFileFormat::bwf) return std::make_shared<WAVWriter>();
      const int index = created->fetch_add(1);
      if (index == 0) return std::make_shared<test::LimitedWriter>(8192);
      if (index == 1) return std::make_shared<test::GatedWriter>(gate, nullptr);
      return std::make_shared<WAVWriter>();
    };
  }

  std::shared_ptr<test::Gate> rotationGate = std::make_shared<test::Gate>(false);
};

TEST_P(ParkedRotation, TheLastToggleWinsOverASecondaryRotation) {
  const auto& row = GetParam();
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::bwf), 1u << 16, factory());
  start(recorder);
  test::feed(buffer(), 0, 2 * 8192, BitDepth::int24);
  ASSERT_TRUE(rotationGate->waitForWaiter()) << "the secondary rotation is opening its file";
  for (const bool enabled : row.toggles) EXPECT_TRUE(setSecondary(recorder, enabled));
  rotationGate->open();
  ASSERT_TRUE(eventually([&] {
    return logs.count("File rotated") + logs.count("Rotated secondary file dropped (switched live meanwhile)") == 1;
  }));
  ASSERT_TRUE(settled(0));

  const bool on = row.toggles.back();
  EXPECT_EQ(recorder->secondary().writer() != nullptr, on);
  EXPECT_EQ(render::ringbuffer_is_consumer_active(buffer(), 1), on);
  EXPECT_EQ(recorder->secondary().status(), on ? WriterStatus::recording() : WriterStatus::idle());
  EXPECT_TRUE(setSecondary(recorder, !on)) << "a later toggle is not refused";
  EXPECT_TRUE(setSecondary(recorder, true));
  test::feed(buffer(), 2 * 8192, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0) && settled(1));
  recorder->stop();

  // The first file's block, then the live copy's: no empty file stays.
  const auto secondary = test::sortedFiles(folder / "secondary");
  ASSERT_EQ(secondary.size(), 2u);
  EXPECT_EQ(test::readWav(secondary[0]).samples.size(), 8192u);
  const auto live = test::readWav(secondary[1]);
  ASSERT_EQ(live.samples.size(), 8192u);
  EXPECT_EQ(live.samples[0], test::expectedCode(2 * 8192, BitDepth::int24));
  EXPECT_EQ(logs.count("Secondary write failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Toggles, ParkedRotation,
                         ::testing::Values(ParkedRotationCase{"off", {false}},
                                           ParkedRotationCase{"offThenOn", {false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zx4
