// Gate-driven takes through the engine, clocked by the test one buffer at a
// time: where a take begins and ends, and how a track whose automatic start
// fails waits before it tries again (on an injected clock).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "engine_recording_fixture.hpp"
#include "gate_take_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineRecordingTest;
using testing_support::Files;
using testing_support::GateTakeEndTest;
using testing_support::HeldOperations;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

// However long the attack and however late the heartbeat's poll, a take
// begins with the first sample of the buffer in which its attack began, in
// the primary file and in the copy alike.
TEST_F(EngineRecordingTest, AGateDrivenTakeBeginsWhereItsAttackBegan) {
  TrackSettings copy;
  copy.secondaryRecordingEnabled = true;
  update(id_, copy);
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  const struct {
    float attackMs;
    unsigned lateBuffers;  // rendered between the opening and the poll
  } rows[] = {{0.0f, 0}, {20.0f, 0}, {20.0f, 12}, {100.0f, 4}};
  std::uint64_t frames = 0;
  Files primaries;
  Files secondaries;
  for (const auto& row : rows) {
    TrackSettings gate;
    gate.attackTimeMs = row.attackMs;
    update(id_, gate);
    const std::uint64_t began = bufferWhereSignalRises(kBursts, frames);
    frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
    frames += render(row.lateBuffers);
    poll();
    frames += renderUntil([&] { return renderState() == TrackRecordingState::armed; });
    poll();
    const auto expected = expectedCodes(kBursts, began, frames - began);
    EXPECT_EQ(test::readWav(newFile(takes(), primaries)).samples, expected)
        << "attack " << row.attackMs << " ms, poll " << row.lateBuffers << " buffers late";
    EXPECT_EQ(test::readWav(newFile(copies(), secondaries)).samples, expected)
        << "attack " << row.attackMs << " ms, poll " << row.lateBuffers << " buffers late";
  }
}

// Each gate take has a copy when its track asks for one at the take's
// start, also when the flag changed while the track was armed between takes.
TEST_F(EngineRecordingTest, EachGateTakeHasACopyWhenItsTrackAsksForOneAtItsStart) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);  // the recorder is made while the track asks for no copy
  std::uint64_t frames = 0;
  Files primaries;
  Files secondaries;
  for (const bool copy : {true, false, true}) {
    setCopy(copy);
    const std::uint64_t began = bufferWhereSignalRises(kBursts, frames);
    frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
    poll();
    frames += renderUntil([&] { return renderState() == TrackRecordingState::armed; });
    poll();
    const auto expected = expectedCodes(kBursts, began, frames - began);
    EXPECT_EQ(test::readWav(newFile(takes(), primaries)).samples, expected) << "copy " << copy;
    if (copy) {
      EXPECT_EQ(test::readWav(newFile(copies(), secondaries)).samples, expected);
    } else {
      EXPECT_EQ(filesIn(copies()), secondaries) << "no copy for a take whose track asks for none";
    }
  }
}

// 0.3 s passages every 0.5 s, attack 0, release 50 ms. However late the
// heartbeat's poll and however long the stops wait behind other work, each
// take holds its own passage, from the buffer in which it rose through the
// release tail, and nothing of the next: its length is always the same.
TEST_F(GateTakeEndTest, EachGateTakeHoldsItsOwnPassageHoweverLateItsStop) {
  const platform::SignalSpec passagesOfSound = platform::SignalSpec::burst(0.5f, 1000.0, 0.3, 0.2);
  hardware().setInputSignal(kInterface, 0, passagesOfSound);
  setState(TrackRecordingState::armed);
  constexpr unsigned kNever = ~0u;
  const struct {
    unsigned pollEvery;  // buffers
    unsigned holdAfter;  // buffers rendered before the operations are held until the row's end
  } rows[] = {{3, kNever}, {40, kNever}, {3, 0}, {3, 40}};
  std::uint64_t frames = 0;
  Files seen;
  for (const auto& row : rows) {
    const std::uint64_t first = frames;
    std::optional<HeldOperations> held;
    // About 3.2 s, then on until the gate has closed, so that every take of
    // the row ends within it.
    for (unsigned buffer = 0; buffer < 300 || renderState() != TrackRecordingState::armed; ++buffer) {
      if (buffer == row.holdAfter) held.emplace(engine(), id_, runtime_);
      frames += render(1);
      if ((buffer + 1) % row.pollEvery == 0) pollNow(held.has_value());
    }
    pollNow(held.has_value());
    held.reset();
    settle();

    auto expected = passages(passagesOfSound, first, frames);
    ASSERT_GE(expected.size(), 6u);
    for (const auto& file : filesIn(takes())) {
      if (!seen.insert(file).second) continue;
      const auto samples = test::readWav(file).samples;
      const auto match = std::find(expected.begin(), expected.end(), samples);
      EXPECT_TRUE(match != expected.end())
          << file.filename() << ": " << samples.size() << " frames, not one passage (poll every " << row.pollEvery
          << " buffers, held after " << static_cast<int>(row.holdAfter) << ")";
      if (match != expected.end()) expected.erase(match);
    }
    EXPECT_TRUE(expected.empty()) << expected.size() << " passages in no take (poll every " << row.pollEvery
                                  << " buffers, held after " << static_cast<int>(row.holdAfter) << ")";
  }
}

// 50 ms passages every 150 ms, the starts held back. A poll takes the
// first passage's opening; the audio thread then runs on through that
// passage's close and the whole next passage before the same poll takes
// the closes, so it takes the second passage's close before the next poll
// takes its opening. Each close ends the take its own opening started:
// each passage is in one take, and no take holds two.
TEST_F(GateTakeEndTest, ACloseTakenBeforeItsOpeningEndsOnlyTheTakeOfThatOpening) {
  const platform::SignalSpec shortPassages = platform::SignalSpec::burst(0.5f, 1000.0, 0.05, 0.1);
  hardware().setInputSignal(kInterface, 0, shortPassages);
  setState(TrackRecordingState::armed);
  const std::uint32_t slot = id_ - 1u;
  std::uint64_t frames = 0;
  const auto passage = [&] {
    frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
    frames += renderUntil([&] { return renderState() == TrackRecordingState::armed; });
  };
  std::optional<HeldOperations> held(std::in_place, engine(), id_, runtime_);
  frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  const render::GateOpening opening = render::Track_takeGateOpening(engine().renderState().state(), slot);
  frames += renderUntil([&] { return renderState() == TrackRecordingState::armed; });
  passage();
  const render::GateClosing closing = render::Track_takeGateClosing(engine().renderState().state(), slot);
  onStrand([&] {
    AudioEngineTestPeer(engine()).takeGateEvents(id_, opening, closing);
    return 0;
  });
  pollNow(true);
  passage();
  pollNow(true);
  held.reset();
  settle();

  auto expected = passages(shortPassages, 0, frames);
  ASSERT_EQ(expected.size(), 3u);
  const auto files = filesIn(takes());
  EXPECT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    const auto samples = test::readWav(file).samples;
    const auto match = std::find(expected.begin(), expected.end(), samples);
    EXPECT_TRUE(match != expected.end()) << file.filename() << ": " << samples.size() << " frames, not one passage";
    if (match != expected.end()) expected.erase(match);
  }
}

class FailingAutomaticStartTest : public EngineRecordingTest {
 protected:
  void SetUp() override {
    EngineRecordingTest::SetUp();
    // A regular file where the recording folder's parent should be: root
    // cannot make the folder either.
    std::ofstream(blocker()) << "not a folder";
    applyRecordingSettings(blocker() / "takes");
    onStrand([clock = now_, this] {
      AudioEngineTestPeer(engine()).autoStartBackoff().setClock([clock] { return clock->load(); });
      return 0;
    });
    hardware().setInputSignal(kInterface, 0, sine_);
    setState(TrackRecordingState::armed);
  }

  fs::path blocker() const { return home_.path() / "blocker"; }

  int failures() {
    return onStrand([this] { return AudioEngineTestPeer(engine()).autoStartBackoff().failures(id_); });
  }

  // The track as clients are shown it.
  Track shown() {
    return onStrand([this] { return *engine().trackTable().get(id_); });
  }

  void advance(double seconds) { now_->store(now_->load() + seconds); }

  std::string loggedValue(std::uint64_t mark, const std::string& message, const std::string& key) const {
    for (const auto& entry : entriesSince(mark)) {
      if (entry.message != message) continue;
      for (const auto& [name, value] : entry.metadata) {
        if (name == key) return value;
      }
    }
    return "<none>";
  }

  // Binary fractions only, so that sums of delays are exact.
  const std::shared_ptr<std::atomic<double>> now_ = std::make_shared<std::atomic<double>>(1024.0);
  const platform::SignalSpec sine_ = platform::SignalSpec::sine(0.5f, 1000.0);
};

TEST_F(FailingAutomaticStartTest, EachRetryWaitsTwiceAsLongUpToThirtySecondsAndOnlyACountIsLogged) {
  const auto mark = logMark();
  std::uint64_t frames = renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  poll();
  ASSERT_EQ(failures(), 1);
  EXPECT_EQ(loggedValue(mark, "Failed to start auto-recording", "retryInSeconds"), "1.0");
  const std::string why = "Cannot create the recording folder " + (blocker() / "takes").string() + ": Not a directory";
  EXPECT_EQ(loggedValue(mark, "Failed to start auto-recording", "error"), why);
  // No take runs: the track shows armed, and why.
  EXPECT_EQ(shown().trackState, TrackRecordingState::armed);
  EXPECT_EQ(shown().recordingError, why);

  // Within the wait nothing is tried, and the gate stays open without a
  // take instead of being re-armed to open and fail again at once.
  for (int beat = 0; beat < 5; ++beat) {
    frames += render(1);
    poll();
  }
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(renderState(), TrackRecordingState::recording);
  EXPECT_EQ(countSince(mark, "Auto-recording triggered by threshold (flag)"), 1);

  double delay = 1.0;
  for (int failed = 2; failed <= 12; ++failed) {
    advance(delay - 1.0 / 64);
    poll();
    EXPECT_EQ(failures(), failed - 1) << "retried before a wait of " << delay << " s";
    advance(1.0 / 64);
    poll();
    EXPECT_EQ(failures(), failed) << "no retry after a wait of " << delay << " s";
    delay = std::min(delay * 2.0, 30.0);
  }
  EXPECT_EQ(countSince(mark, "Failed to start auto-recording"), 1);
  EXPECT_EQ(countSince(mark, "Automatic start still failing"), 1);
  EXPECT_EQ(loggedValue(mark, "Automatic start still failing", "failures"), "10");

  // Once the folder can be made, the next retry records, from where the
  // opening began as the ring still holds it.
  fs::remove(blocker());
  advance(30.0);
  poll();
  EXPECT_EQ(countSince(mark, "Auto-recording started for track"), 1);
  EXPECT_EQ(loggedValue(mark, "Automatic start succeeded after failures", "failures"), "12");
  EXPECT_EQ(failures(), 0);
  EXPECT_EQ(shown().trackState, TrackRecordingState::recording);
  EXPECT_FALSE(shown().recordingError);
  frames += render(20);
  setState(TrackRecordingState::idle);
  const auto files = test::sortedFiles(blocker() / "takes");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::readWav(files[0]).samples, expectedCodes(sine_, 0, frames));
}

TEST_F(FailingAutomaticStartTest, NewRecordingSettingsEndTheWait) {
  const auto mark = logMark();
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  poll();
  ASSERT_EQ(failures(), 1);

  // New settings drop the coordinator and its rings; the gate is still open
  // and the next poll records under the new settings without waiting.
  applyRecordingSettings(takes(), 3.0);
  EXPECT_EQ(countSince(mark, "RecordingCoordinator invalidated for new settings"), 1);
  EXPECT_FALSE(engine().recordingCoordinator());
  EXPECT_EQ(engine().renderState().state()->tracks[id_ - 1].ringBuffer.load(), nullptr);
  EXPECT_EQ(renderState(), TrackRecordingState::recording);
  render(1);
  poll();
  EXPECT_EQ(countSince(mark, "Auto-recording started for track"), 1);
  EXPECT_EQ(failures(), 0);
  EXPECT_EQ(engine().recordingCoordinator()->fsyncIntervalSeconds(), 5.0);
  render(20);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(filesIn(takes()).size(), 1u);
}

}  // namespace
}  // namespace zx4
