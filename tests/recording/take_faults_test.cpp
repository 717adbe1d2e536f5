// What a track shows when its take breaks, clocked by the test one buffer
// at a time: writes that fail mid-take, samples lost before the writer
// caught up, and the device lost under a take each set the track's
// recordingError (pushed to the clients) while its state stays as it was;
// the next start or going idle clears it; a take whose writes succeed again
// says instead that it resumed and how much it lost. A disk that fills
// under several takes leaves every track saying so and every file whole
// frames, and a start it refuses is told on the track as well as to the
// requester. A stop of all ends every take in the buffer in which it was
// asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/audio_engine_test_peer.hpp"
#include "support/private_mounts.hpp"
#include "engine_recording_fixture.hpp"
#include "file_bytes.hpp"
#include "recording/wav_header.hpp"
#include "engine/recording_stop.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineRecordingTest;
using testing_support::Files;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

// The buffers of one 8192-sample block, the recorder's read size.
constexpr unsigned kBlockBuffers = 8192 / kFrames;

class TakeFaultsTest : public EngineRecordingTest {
 protected:
  void SetUp() override {
    EngineRecordingTest::SetUp();
    onStrand([this] {
      engine().setTrackConditionCallback([this](Track track) -> boost::asio::awaitable<void> {
        std::lock_guard guard(pushedLock_);
        pushed_.push_back(std::move(track));
        co_return;
      });
      return 0;
    });
  }

  std::optional<std::string> shownError(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->recordingError; });
  }
  std::uint32_t shownState(std::uint16_t id = 0) {
    return onStrand([this, id] { return engine().trackTable().get(id ? id : id_)->trackState; });
  }
  // The last recordingError pushed to the clients for the track.
  std::optional<std::optional<std::string>> lastPushedError(std::uint16_t id = 0) {
    std::lock_guard guard(pushedLock_);
    for (auto at = pushed_.rbegin(); at != pushed_.rend(); ++at) {
      if (at->id == (id ? id : id_)) return at->recordingError;
    }
    return std::nullopt;
  }
  bool pushedError(const std::optional<std::string>& error, std::uint16_t id = 0) {
    const std::optional<std::optional<std::string>> wanted(error);
    return test::eventually([&] { return lastPushedError(id) == wanted; });
  }
  // One block more, and every track's writer has read it: no ring overruns.
  void renderBlockAndDrain(const std::vector<std::uint16_t>& ids) {
    render(kBlockBuffers);
    const auto drained = [&] {
      for (const auto id : ids) {
        const auto ring = engine().recordingCoordinator()->recorder(id)->ringBuffer();
        if (render::ringbuffer_read_available(ring->buffer, 0) >= 8192) return false;
      }
      return true;
    };
    ASSERT_TRUE(test::eventually(drained, std::chrono::seconds(60)));
  }

  std::mutex pushedLock_;
  std::vector<Track> pushed_;
};

// A manual take and a gate-opened take whose writes fail: the track says why
// with the writer's sentence, keeps its state, and the next start (gate) or
// going idle (manual) clears it.
TEST_F(TakeFaultsTest, WritesThatFailMidTakeShowOnTheTrackUntilTheNextStartOrIdle) {
  const auto failing = std::make_shared<std::atomic<bool>>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([failing](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::FailingWriter>(failing);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  std::uint64_t frames = 0;
  for (const std::uint32_t state : {TrackRecordingState::manualRecording, TrackRecordingState::recording}) {
    SCOPED_TRACE(state);
    failing->store(false);
    Files seen = filesIn(takes());
    if (state == TrackRecordingState::manualRecording) {
      setState(state);
    } else {
      // Armed while the input is quiet, so that the gate opens as a burst
      // begins and stays open past the writer's first block.
      frames += render(static_cast<unsigned>((bufferWhereSignalFalls(kBursts, frames) - frames) / kFrames));
      setState(TrackRecordingState::armed);
      frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
      poll();
    }
    const auto file = newFile(takes(), seen);
    failing->store(true);
    // Past the writer's first block. A gate take's writer reads only as far
    // as the polls have found its gate open, so that case polls as the
    // heartbeat does.
    if (state == TrackRecordingState::manualRecording) {
      frames += render(40);
    } else {
      for (int beat = 0; beat < 10; ++beat) {
        frames += render(2);
        poll();
      }
    }
    const std::string sentence = "Cannot write to " + file.string() + ": No space left on device";
    ASSERT_TRUE(test::eventually([&] { return shownError() == sentence; }));
    EXPECT_TRUE(pushedError(sentence));
    EXPECT_EQ(shownState(), state);
    failing->store(false);
    if (state == TrackRecordingState::manualRecording) {
      setState(TrackRecordingState::idle);
    } else {
      renderUntil([&] { return renderState() == TrackRecordingState::armed; });
      poll();
      EXPECT_EQ(shownError(), sentence) << "a gate take that ended keeps its error until the next start";
      renderUntil([&] { return renderState() == TrackRecordingState::recording; });
      poll();
    }
    EXPECT_EQ(shownError(), std::nullopt);
    EXPECT_TRUE(pushedError(std::nullopt));
    setState(TrackRecordingState::idle);
  }
}

// A copy switched on during a take that cannot open it (no secondary
// folder set; a folder that cannot be made, under a regular file, which root
// cannot make either): the flag is stored, the track says why the copy is
// not recorded and keeps its state, the primary file goes on whole, and
// going idle clears the error.
struct UnopenableCopyCase {
  const char* name;
  bool folderSet;
};

void PrintTo(const UnopenableCopyCase& row, std::ostream* out) { *out << row.name; }

class UnopenableCopyTest : public TakeFaultsTest, public ::testing::WithParamInterface<UnopenableCopyCase> {
 protected:
  fs::path blockedCopies() const { return home_.path() / "blocker" / "copies"; }
};

TEST_P(UnopenableCopyTest, ACopySwitchedOnThatCannotOpenShowsOnTheTrackUntilIdle) {
  std::ofstream(home_.path() / "blocker") << "not a folder";
  const auto copyFolder = GetParam().folderSet ? std::optional(blockedCopies()) : std::nullopt;
  applyRecordingSettings(takes(), 20.0, copyFolder);
  const std::string sentence =
      "The secondary copy is not recorded: " +
      (GetParam().folderSet ? "Cannot create the recording folder " + blockedCopies().string() + ": Not a directory"
                            : std::string("no secondary folder is set"));
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  setState(TrackRecordingState::manualRecording);
  std::uint64_t frames = render(4);
  setCopy(true);
  EXPECT_EQ(shownError(), sentence) << "shown before the change is answered";
  EXPECT_TRUE(pushedError(sentence));
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  EXPECT_TRUE(onStrand([this] { return engine().trackTable().tracks().at(id_).secondaryRecordingEnabled; }));
  frames += render(20);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  const auto primary = test::sortedFiles(takes());
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(test::readWav(primary[0]).samples, expectedCodes(sine, 0, frames));
  EXPECT_FALSE(fs::exists(blockedCopies()));
  EXPECT_TRUE(filesIn(copies()).empty());
}

INSTANTIATE_TEST_SUITE_P(Copies, UnopenableCopyTest,
                         ::testing::Values(UnopenableCopyCase{"noSecondaryFolder", false},
                                           UnopenableCopyCase{"folderUnderAFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy that could not open is switched off, and on again once its folder
// can be made: the new copy holds what follows, and the track keeps saying
// that the copy missed part of the take until it goes idle.
TEST_F(TakeFaultsTest, ACopySwitchedOnAgainOnceItsFolderCanBeMadeHoldsWhatFollows) {
  const fs::path blocker = home_.path() / "blocker";
  std::ofstream(blocker) << "not a folder";
  applyRecordingSettings(takes(), 20.0, blocker / "copies");
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  setState(TrackRecordingState::manualRecording);
  std::uint64_t frames = render(4);
  setCopy(true);
  const auto error = shownError();
  ASSERT_TRUE(error);
  setCopy(false);  // before the folder can be made: no try of its own opens the copy
  fs::remove(blocker);
  frames += render(4);
  setCopy(true);
  const std::uint64_t copied = frames;
  frames += render(20);
  EXPECT_EQ(shownError(), error);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(shownError(), std::nullopt);
  const auto copyFiles = test::sortedFiles(blocker / "copies");
  ASSERT_EQ(copyFiles.size(), 1u);
  EXPECT_EQ(test::readWav(copyFiles[0]).samples, expectedCodes(sine, copied, frames - copied));
}

// A take started while its track asks for a copy and no secondary folder is
// set records the primary file alone, and the track says so.
TEST_F(TakeFaultsTest, ATakeThatAsksForACopyWithoutASecondaryFolderSaysSo) {
  applyRecordingSettings(takes(), 20.0, std::nullopt);
  setCopy(true);
  setState(TrackRecordingState::manualRecording);
  const std::string sentence = "The secondary copy is not recorded: no secondary folder is set";
  ASSERT_TRUE(test::eventually([&] { return shownError() == sentence; }));
  EXPECT_TRUE(pushedError(sentence));
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  render(4);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(test::readWav(*filesIn(takes()).begin()).samples.size(), 4u * kFrames);
}

// The process leaves the system's mounts before the fixture starts its
// threads, so that the writer threads see the small disk mounted later.
struct PrivateMountsFirst {
  const bool entered = test::enterPrivateMounts();
};

class FullDiskTest : private PrivateMountsFirst, public TakeFaultsTest {
 protected:
  bool mountsEntered() const { return entered; }
};

// Eight manual takes on a 4 MB disk, clocked a block at a time and each
// block drained by the writers (so no ring overruns), until the disk is
// full: every track says its writes fail for want of space, keeps its
// state, and every file holds whole frames with sizes that add up.
TEST_F(FullDiskTest, EveryTakeOfAFullDiskShowsItsErrorAndKeepsWholeFrames) {
  ASSERT_TRUE(mountsEntered());
  test::SmallDisk disk(4u << 20);
  ASSERT_TRUE(disk.mounted());
  applyRecordingSettings(disk.path());
  hardware().setInputSignal(kInterface, 0, platform::SignalSpec::sine(0.25f, 440.0));
  std::vector<std::uint16_t> ids{id_};
  while (ids.size() < 8) ids.push_back(createListeningTrack());
  for (const auto id : ids) setState(TrackRecordingState::manualRecording, id);

  const auto failing = [&](std::uint16_t id) {
    const auto error = shownError(id);
    return error && error->find("No space left on device") != std::string::npos;
  };
  const auto allFailing = [&] { return std::all_of(ids.begin(), ids.end(), failing); };
  // 4 MB hold about 22 blocks of eight 24-bit tracks.
  for (int block = 0; block < 100 && !allFailing(); ++block) {
    ASSERT_NO_FATAL_FAILURE(renderBlockAndDrain(ids));
  }
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(test::eventually([&] { return failing(id); }, std::chrono::seconds(60))) << shownError(id).value_or("");
    EXPECT_TRUE(pushedError(shownError(id), id));
    EXPECT_EQ(shownState(id), TrackRecordingState::manualRecording);
  }
  for (const auto id : ids) setState(TrackRecordingState::idle, id);

  const auto files = test::sortedFiles(disk.path());
  EXPECT_EQ(files.size(), ids.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto content = test::readWav(file);
    const std::uint64_t frameBytes = test::u16At(test::readBytes(file), 32);  // the block align
    ASSERT_EQ(frameBytes, 3u);
    EXPECT_GT(content.dataSize, 0u);
    EXPECT_EQ(content.dataSize % frameBytes, 0u);
    EXPECT_EQ(content.fileSize, wav::kHeaderBytes + content.dataSize);
    EXPECT_EQ(content.riffSize, content.fileSize - 8);
  }
}

// A take whose writes fail and later succeed again (the writer tries a new
// file once a second has passed) no longer says that its file cannot be
// written: it says that it resumed and how much the failure lost, until it
// goes idle.
TEST_F(TakeFaultsTest, ATakeThatResumesAfterAFailureSaysHowMuchItLost) {
  const auto failing = std::make_shared<std::atomic<bool>>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([failing](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::FailingWriter>(failing);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::manualRecording);
  ASSERT_NO_FATAL_FAILURE(renderBlockAndDrain({id_}));
  failing->store(true);
  const auto failed = [&] {
    const auto error = shownError();
    return error && error->ends_with(": No space left on device");
  };
  for (int block = 0; block < 20 && !failed(); ++block) ASSERT_NO_FATAL_FAILURE(renderBlockAndDrain({id_}));
  ASSERT_TRUE(failed()) << shownError().value_or("");
  failing->store(false);

  const std::string prefix = "Recording resumed after a write failure: ";
  const std::string suffix = " s of the take were lost";
  const auto resumed = [&] { return shownError().value_or("").starts_with(prefix); };
  for (int block = 0; block < 2000 && !resumed(); ++block) ASSERT_NO_FATAL_FAILURE(renderBlockAndDrain({id_}));
  const std::string sentence = shownError().value_or("");
  ASSERT_TRUE(sentence.starts_with(prefix) && sentence.ends_with(suffix)) << sentence;
  const double lost = std::stod(sentence.substr(prefix.size(), sentence.size() - prefix.size() - suffix.size()));
  EXPECT_GE(lost, 8192.0 / 48000.0) << "at least the block that failed";
  EXPECT_TRUE(pushedError(sentence));
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
}

// Fills the disk of `folder` with one file.
void fillDisk(const fs::path& folder) {
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::vector<char> chunk(64 * 1024, 'x');
  while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
  }
}

// A start by hand on a full disk is refused with the sentence of a write
// that failed, naming the file; the track, idle still, shows the same to
// every client until a start succeeds.
TEST_F(FullDiskTest, AStartRefusedByAFullDiskSaysWhyOnTheTrack) {
  ASSERT_TRUE(mountsEntered());
  test::SmallDisk disk(1u << 20);
  ASSERT_TRUE(disk.mounted());
  fillDisk(disk.path());
  applyRecordingSettings(disk.path());
  std::string refusal;
  try {
    setState(TrackRecordingState::manualRecording);
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  EXPECT_TRUE(refusal.starts_with("Cannot write to " + disk.path().string() + "/")) << refusal;
  EXPECT_TRUE(refusal.ends_with(".wav: No space left on device")) << refusal;
  EXPECT_EQ(shownError(), refusal);
  EXPECT_TRUE(pushedError(refusal));
  EXPECT_EQ(shownState(), TrackRecordingState::idle);
  EXPECT_EQ(filesIn(disk.path()), Files{disk / "filler"}) << "the refused take left no file";

  fs::remove(disk / "filler");
  setState(TrackRecordingState::manualRecording);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  setState(TrackRecordingState::idle);
}

// A gate start held at its files for longer than the ring holds: the take
// begins after its onset, and the track says that samples were lost.
TEST_F(TakeFaultsTest, AStartThatQueuedLongerThanTheRingHoldsSaysSamplesWereLost) {
  const auto creations = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([creations](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(creations, nullptr);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions(); });
  ASSERT_TRUE(creations->waitForWaiter());
  const auto ring = engine().recordingCoordinator()->recorder(id_)->ringBuffer();
  render(static_cast<unsigned>(ring->capacity / kFrames) + 8);
  creations->open();
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  const auto error = shownError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Samples were lost before the writer caught up", 0), 0u) << *error;
  EXPECT_TRUE(pushedError(error));
  EXPECT_EQ(shownState(), TrackRecordingState::recording);
}

// The device dies under a manual take: the engine stops, the track keeps
// state 3 for the next boot but says its take ended with the device and no
// longer counts against a restart; the engine's next start clears it.
TEST_F(TakeFaultsTest, ATakeThatEndedWithTheDeviceSaysSoWhileTheEngineIsStopped) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return !onStrand([this] { return engine().running(); }); }));
  ASSERT_TRUE(test::eventually([&] { return shownError() == "The audio device was lost"; }));
  EXPECT_TRUE(pushedError("The audio device was lost"));
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  const auto stats = onStrand([this] { return engine().trackTable().stateStats(); });
  EXPECT_EQ(stats.recording, 1);
  EXPECT_EQ(stats.endedWithDevice, 1);
  EXPECT_EQ(test::readWav(*filesIn(takes()).begin()).samples.size(), 10u * kFrames);
  start(testing_support::kSibling, testing_support::kSibling);  // the dead device stays dead
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  EXPECT_EQ(onStrand([this] { return engine().trackTable().stateStats().endedWithDevice; }), 0);
}

// Every take of a stop of all ends in the buffer of the request, although
// the first stop's files are held closing while buffers go on.
TEST_F(TakeFaultsTest, AStopOfAllEndsEveryTakeInTheBufferOfTheRequest) {
  const auto closes = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([closes](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(nullptr, nullptr, closes);
  });
  std::vector<std::uint16_t> ids{id_};
  while (ids.size() < 6) ids.push_back(createListeningTrack());
  for (const auto id : ids) setState(TrackRecordingState::manualRecording, id);
  render(10);
  auto stopped = boost::asio::co_spawn(
      runtime_.control(),
      [this]() -> boost::asio::awaitable<std::vector<std::uint16_t>> {
        co_return co_await stopEveryTrackRecording(engine());
      },
      boost::asio::use_future);
  ASSERT_TRUE(closes->waitForWaiter());
  render(20);
  closes->open();
  EXPECT_EQ(stopped.get(), ids);
  const auto files = filesIn(takes());
  ASSERT_EQ(files.size(), ids.size());
  for (const auto& file : files) EXPECT_EQ(test::readWav(file).samples.size(), 10u * kFrames) << file;
}

// The device dies with tracks engaged: the table is saved with those
// tracks marked, so that the restart that recovers from the loss arms them
// again whatever autoArmOnBoot says; a track armed or disarmed while the
// engine stands stopped is saved the same way.
TEST_F(TakeFaultsTest, TheTracksEngagedWhenTheDeviceIsLostAreSavedMarkedForTheNextBoot) {
  const auto recording = createListeningTrack();
  const auto idle = createListeningTrack();
  const auto marks = [this] {
    std::ifstream in(stateFile("settings.json"));
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    std::map<std::uint16_t, bool> marked;
    if (!stored.is_object()) return marked;
    for (const auto& track : stored["tracks"]) marked[track["id"]] = track.value("armedWhenDeviceLost", false);
    return marked;
  };
  setState(TrackRecordingState::armed);
  setState(TrackRecordingState::manualRecording, recording);
  render(4);
  EXPECT_EQ(marks(), (std::map<std::uint16_t, bool>{{id_, false}, {recording, false}, {idle, false}}));
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return !onStrand([this] { return engine().running(); }); }));
  EXPECT_TRUE(test::eventually([&] {
    return marks() == std::map<std::uint16_t, bool>{{id_, true}, {recording, true}, {idle, false}};
  })) << stateFile("settings.json");
  setState(TrackRecordingState::idle, recording);
  setState(TrackRecordingState::armed, idle);
  EXPECT_EQ(marks(), (std::map<std::uint16_t, bool>{{id_, true}, {recording, false}, {idle, true}}));
}

}  // namespace
}  // namespace zx4
