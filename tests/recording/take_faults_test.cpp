// What a track shows when the writes of its take fail, clocked by the test
// one buffer at a time: writes that fail mid-take set the track's
// recordingError (pushed to the clients) while its state stays as it was,
// and the next start or going idle clears it; a take whose writes succeed
// again says instead that it resumed and how much it lost; a copy that
// cannot open is told on the track while the primary file goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/audio_engine_test_peer.hpp"
#include "take_faults_support.hpp"
#include "file_bytes.hpp"
#include "recording/wav_header.hpp"
#include "engine/recording_stop.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::Files;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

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

}  // namespace
}  // namespace zx4
