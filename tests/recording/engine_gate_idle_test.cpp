// A gated track set idle while the starts of its takes still wait behind
// other work (held back here, as they wait when gates open past what the
// machine keeps up with): every passage heard before it was set idle is
// recorded from the ring, or, where the ring no longer holds it, reported
// lost with its length.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "gate_take_fixture.hpp"

namespace zx4 {
namespace {

using testing_support::Files;
using testing_support::GateTakeEndTest;
using testing_support::HeldOperations;
using testing_support::kInterface;

class GateIdleTest : public GateTakeEndTest {
 protected:
  // Sets the track idle while its operations are held, then lets them go
  // and waits for all of them. The answer comes while they are still held:
  // the operator does not wait for the passages queued before the request.
  void setIdleWhileHeld(std::optional<HeldOperations>& held) {
    TrackSettings settings;
    settings.trackState = TrackRecordingState::idle;
    auto update = [this, settings]() -> boost::asio::awaitable<bool> {
      co_return co_await engine().updateTrack(id_, settings);
    };
    auto answered = boost::asio::co_spawn(runtime_.control(), std::move(update), boost::asio::use_future);
    // Seen on the strand, the idle transition is queued behind the held starts.
    ASSERT_TRUE(this->eventually([&](AudioEngine&) { return renderState() == TrackRecordingState::idle; }));
    // Only a bound on a failure: the answer needs nothing the hold keeps.
    const bool answeredWhileHeld = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answeredWhileHeld) << "the idle request waited for the passages queued before it";
    held.reset();
    EXPECT_TRUE(answered.get());
    settle();
  }

  // The samples every record of `message` since `mark` gives under `key`.
  std::vector<std::uint64_t> loggedCounts(std::uint64_t mark, const std::string& message, const std::string& key) {
    std::vector<std::uint64_t> counts;
    for (const auto& entry : entriesSince(mark)) {
      if (entry.message != message) continue;
      for (const auto& [name, value] : entry.metadata) {
        if (name == key) counts.push_back(std::stoull(value));
      }
    }
    return counts;
  }
};

// 0.3 s passages every 0.5 s, polled every three buffers, the starts held
// back; the last close is left for the idle request to take. Within the
// ring (about 5.4 s) each passage is one take; beyond it, the oldest are
// lost in whole or in part, and what each take lacks is reported.
TEST_F(GateIdleTest, EveryPassageHeardBeforeTheTrackIsSetIdleIsRecordedOrReportedLost) {
  const platform::SignalSpec passagesOfSound = platform::SignalSpec::burst(0.5f, 1000.0, 0.3, 0.2);
  hardware().setInputSignal(kInterface, 0, passagesOfSound);
  const struct {
    unsigned buffers;  // rendered while held
    bool ringLaps;
  } rows[] = {{280, false}, {750, true}};
  std::uint64_t frames = 0;
  Files seen;
  for (const auto& row : rows) {
    setState(TrackRecordingState::armed);
    const auto mark = logMark();
    const std::uint64_t first = frames;
    std::optional<HeldOperations> held(std::in_place, engine(), id_, runtime_);
    for (unsigned buffer = 0; buffer < row.buffers || renderState() != TrackRecordingState::armed; ++buffer) {
      frames += render(1);
      if ((buffer + 1) % 3 == 0) pollNow(true);
    }
    frames += render(2);
    setIdleWhileHeld(held);

    const auto expected = passages(passagesOfSound, first, frames);
    std::vector<std::vector<std::int32_t>> recorded;
    for (const auto& file : filesIn(takes())) {
      if (seen.insert(file).second) recorded.push_back(test::readWav(file).samples);
    }
    auto lost = loggedCounts(mark, "Samples lost before the writer caught up", "samples");
    const auto passagesLost = loggedCounts(mark, "Gate passage lost: its take could not start before the track was set idle", "lostSamples");
    lost.insert(lost.end(), passagesLost.begin(), passagesLost.end());
    EXPECT_EQ(countSince(mark, "Failed to start auto-recording"), 0);
    if (!row.ringLaps) {
      auto unmatched = expected;
      for (const auto& samples : recorded) {
        const auto match = std::find(unmatched.begin(), unmatched.end(), samples);
        EXPECT_TRUE(match != unmatched.end()) << samples.size() << " frames, not one passage";
        if (match != unmatched.end()) unmatched.erase(match);
      }
      EXPECT_TRUE(unmatched.empty()) << unmatched.size() << " passages neither recorded nor reported";
      EXPECT_TRUE(lost.empty());
      continue;
    }
    // Each take holds one passage or, where the ring lapped it, its end;
    // what the takes hold and the losses reported add up to every passage.
    auto unmatched = expected;
    std::uint64_t accounted = std::accumulate(lost.begin(), lost.end(), std::uint64_t{0});
    std::uint64_t heard = 0;
    for (const auto& passage : expected) heard += passage.size();
    for (const auto& samples : recorded) {
      const auto match = std::find_if(unmatched.begin(), unmatched.end(), [&](const auto& passage) {
        return samples.size() <= passage.size() && std::equal(samples.rbegin(), samples.rend(), passage.rbegin());
      });
      EXPECT_TRUE(match != unmatched.end()) << samples.size() << " frames, not the end of a passage";
      if (match != unmatched.end()) unmatched.erase(match);
      accounted += samples.size();
    }
    EXPECT_FALSE(lost.empty()) << "the ring lapped the oldest passages";
    EXPECT_EQ(accounted, heard);
  }
}

}  // namespace
}  // namespace zx4
