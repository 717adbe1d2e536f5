// Many takes starting at once through the engine, clocked by the test one
// buffer at a time: each track's files are made while the others' are, so a
// slow file system delays no take behind another, and every take still
// begins where its gate opened. A track that leaves recording for idle
// keeps no recorder and no ring.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>

#include "engine_recording_fixture.hpp"
#include "render/track_slots.hpp"
#include "settings/held_file_io.hpp"
#include "settings/settings_store.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using testing_support::EngineRecordingTest;
using testing_support::Files;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

constexpr int kStartingTracks = 64;

class SimultaneousStartsTest : public EngineRecordingTest {
 protected:
  void SetUp() override {
    EngineRecordingTest::SetUp();
    ids_.push_back(id_);
    while (static_cast<int>(ids_.size()) < kStartingTracks) ids_.push_back(createListeningTrack());
    TrackSettings copy;
    copy.secondaryRecordingEnabled = true;
    for (const auto id : ids_) update(id, copy);
  }

  bool allInState(std::uint32_t state) {
    for (const auto id : ids_) {
      if (renderState(id) != state) return false;
    }
    return true;
  }

  std::vector<std::uint16_t> ids_;
};

// The tracks file is watched at its door: each replacement is counted.
class StartBesideSaveTest : public EngineRecordingTest {
 protected:
  void SetUp() override {
    setTracksFileIO(tracksFile_);
    EngineRecordingTest::SetUp();
  }

  std::future<std::string> startByHand() {
    return boost::asio::co_spawn(
        runtime_.control(),
        [this]() -> boost::asio::awaitable<std::string> {
          TrackSettings start;
          start.trackState = TrackRecordingState::manualRecording;
          try {
            co_await engine().updateTrack(id_, start);
          } catch (const std::exception& error) {
            co_return error.what();
          }
          co_return "";
        },
        boost::asio::use_future);
  }

  std::uint32_t storedState() {
    const auto stored = run([&]() -> boost::asio::awaitable<std::vector<PersistedTrack>> {
      SettingsStore store(test::storePool(), stateFile("settings.json"));
      co_return co_await store.loadTracks();
    });
    for (const auto& track : stored) {
      if (track.id == id_) return track.trackState;
    }
    ADD_FAILURE() << "track " << id_ << " not in the tracks file";
    return 0;
  }

  std::shared_ptr<test::HeldFileIO> tracksFile_ = std::make_shared<test::HeldFileIO>();
};

// The tracks file holding a start is saved while the start's files are
// made, not after: the save reaches the disk while their creation is held.
// A start that then fails puts the file back as it was.
TEST_F(StartBesideSaveTest, AStartByHandIsSavedWhileItsFilesAreMade) {
  const auto creations = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([creations](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(creations, nullptr);
  });
  setState(TrackRecordingState::armed);
  int before = tracksFile_->finished();
  auto answer = startByHand();
  ASSERT_TRUE(creations->waitForWaiter());
  const auto deadline = std::chrono::steady_clock::now() + test::kHeldPatience;
  while (tracksFile_->finished() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(tracksFile_->finished(), before) << "the save waited for the files";
  creations->open();
  ASSERT_EQ(answer.wait_for(test::kHeldPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), "");
  EXPECT_EQ(storedState(), TrackRecordingState::manualRecording);

  setState(TrackRecordingState::armed);
  std::ofstream(home_.path() / "blocked") << "a file, not a folder";
  applyRecordingSettings(home_.path() / "blocked" / "takes");
  before = tracksFile_->finished();
  EXPECT_NE(startByHand().get().find("Not a directory"), std::string::npos);
  EXPECT_EQ(tracksFile_->finished() - before, 2);  // the start's save, then the one that takes it back
  EXPECT_EQ(storedState(), TrackRecordingState::armed);
}

// Every file creation is held until all the tracks' creations wait at once:
// a start that waited for another track's file work would never get there.
// Once they go on, each of the 128 files begins with the first sample of the
// buffer in which the bursts began.
TEST_F(SimultaneousStartsTest, GatesOpeningInOneBufferStartTakesSideBySideFromTheirOnset) {
  const auto creations = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([creations](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(creations, nullptr);
  });
  hardware().setInputSignal(kInterface, 0, kBursts);
  for (const auto id : ids_) setState(TrackRecordingState::armed, id);

  const std::uint64_t began = bufferWhereSignalRises(kBursts, 0);
  std::uint64_t frames = renderUntil([&] { return allInState(TrackRecordingState::recording); });
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).checkTrackStateTransitions(); });
  EXPECT_TRUE(creations->waitForWaiters(kStartingTracks)) << "the starts did not make their files side by side";
  creations->open();
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });

  frames += renderUntil([&] { return allInState(TrackRecordingState::armed); });
  poll();
  const auto expected = expectedCodes(kBursts, began, frames - began);
  for (const auto& folder : {takes(), copies()}) {
    const auto files = filesIn(folder);
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kStartingTracks)) << folder;
    for (const auto& file : files) {
      EXPECT_EQ(test::readWav(file).samples, expected) << file;
    }
  }
}

// Armed or after a take, a track set idle hands back its recorder and its
// render slot no longer holds a ring, but the track stays registered until
// the coordinator goes; its next arm makes recorder and ring again.
TEST_F(EngineRecordingTest, AnIdleTrackHoldsNoRecorderAndNoRingButStaysRegistered) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  for (const bool recordFirst : {false, true}) {
    setState(TrackRecordingState::armed);
    if (recordFirst) {
      renderUntil([&] { return renderState() == TrackRecordingState::recording; });
      poll();
    }
    ASSERT_NE(onStrand([this] { return engine().recordingCoordinator()->recorder(id_); }), nullptr);
    setState(TrackRecordingState::idle);
    const char* when = recordFirst ? "after a take" : "armed only";
    EXPECT_TRUE(onStrand([this] { return engine().recordingCoordinator()->hasRecorder(id_); })) << when;
    EXPECT_EQ(onStrand([this] { return engine().recordingCoordinator()->getStats().activeRecorders; }), 1) << when;
    EXPECT_EQ(onStrand([this] { return engine().recordingCoordinator()->recorder(id_); }), nullptr) << when;
    EXPECT_EQ(render::Track_ringBuffer(engine().renderState().state(), id_ - 1u), nullptr) << when;
  }
}

}  // namespace
}  // namespace zx4
