// The distribution's pacing on a simulated clock: a render callback that
// completes a chunk every period, and looks that wake a little late. Every
// chunk is encoded in a pass of its own soon after it is complete, every
// chunk is sent, most sends carry two chunks, no chunk waits much more than
// a period, and with no audio the looks slow down.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "monitoring/pass_pacing.hpp"

namespace zx4 {
namespace {

using Clock = PassPacing::Clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr std::uint32_t kChunkSamples = 1024;
constexpr int kRing = 0;  // its address stands for the ring
constexpr auto kWarmUp = 2 * PassPacing::kRateWindow;

struct PacingCase {
  double samplesPerSecond;   // the device's pace (two channels)
  microseconds phase;        // when its first chunk completes
  microseconds wakeDelay;    // how late every look wakes at most
};

struct Outcome {
  std::uint64_t completed = 0, encoded = 0, sent = 0, sends = 0, looks = 0;
  std::uint64_t mostChunksEncodedAtOnce = 0;
  nanoseconds longestWait{0};        // from a chunk's completion to its send
  nanoseconds longestEncodeWait{0};  // from a chunk's completion to its encoding
};

const PacingCase kPaces[] = {
    {96'000, microseconds(300), microseconds(0)},     // 48 kHz, as assumed at first
    {96'000, microseconds(7'000), microseconds(400)},
    {88'200, microseconds(2'500), microseconds(200)},  // 44.1 kHz: the pace is measured
    {192'000, microseconds(1'000), microseconds(100)},  // 96 kHz
};

Outcome simulate(const PacingCase& pace, std::chrono::seconds length) {
  PassPacing pacing(kChunkSamples, 96'000);
  const nanoseconds period = duration_cast<nanoseconds>(std::chrono::duration<double>(kChunkSamples / pace.samplesPerSecond));
  const Clock::time_point start{std::chrono::hours(1)};
  const Clock::time_point end = start + length;
  const auto completedBy = [&](Clock::time_point now) -> std::uint64_t {
    if (now < start + pace.phase) return 0;
    return static_cast<std::uint64_t>((now - start - pace.phase) / period) + 1;
  };
  Outcome outcome;
  Clock::time_point now = start;
  // Waits count once the pace has been measured.
  const auto note = [&](nanoseconds& longest, std::uint64_t chunk) {
    const auto completion = start + pace.phase + static_cast<std::int64_t>(chunk) * period;
    if (completion > start + kWarmUp) longest = std::max(longest, duration_cast<nanoseconds>(now - completion));
  };
  for (std::uint64_t look = 0; now < end; ++look) {
    const std::uint64_t completed = completedBy(now);
    const PassPacing::Look seen{now, completed - outcome.encoded, &kRing, completed * kChunkSamples,
                                outcome.encoded - outcome.sent};
    const PassPacing::Step step = pacing.decide(seen);
    if (step != PassPacing::Step::wait && completed > outcome.encoded) {
      // The oldest chunk in the ring completed right after the last one encoded.
      note(outcome.longestEncodeWait, outcome.encoded);
      if (now > start + kWarmUp) {
        outcome.mostChunksEncodedAtOnce = std::max(outcome.mostChunksEncodedAtOnce, completed - outcome.encoded);
      }
      outcome.encoded = completed;
    }
    if (step == PassPacing::Step::encodeAndSend) {
      note(outcome.longestWait, outcome.sent);
      outcome.sent = outcome.encoded;
      ++outcome.sends;
    }
    ++outcome.looks;
    outcome.completed = completed;
    // A deterministic spread of wake-up delays up to the case's bound.
    now = std::max(now, pacing.nextLook()) + pace.wakeDelay * static_cast<std::int64_t>(look % 7) / 6;
  }
  return outcome;
}

TEST(PassPacingTest, SendsEveryChunkInPairsSoonAfterTheSecondIsComplete) {
  for (const auto& pace : kPaces) {
    SCOPED_TRACE(pace.samplesPerSecond);
    const Outcome outcome = simulate(pace, std::chrono::seconds(20));
    const auto period = std::chrono::duration<double>(kChunkSamples / pace.samplesPerSecond);
    EXPECT_GE(outcome.sent + 2, outcome.completed);  // at most the last pair still waits
    // Nearly every send carries a pair (the first seconds may not).
    EXPECT_GE(static_cast<double>(outcome.sent) / static_cast<double>(outcome.sends), 1.9);
    // The first chunk of a pair waits a period, plus a poll and a wake-up.
    const auto bound = period + PassPacing::kPoll + pace.wakeDelay + microseconds(100);
    EXPECT_LE(outcome.longestWait, duration_cast<nanoseconds>(bound));
    // Looks beyond the passes stay few: at most about one poll per chunk.
    EXPECT_LE(outcome.looks, 2 * outcome.sent);
  }
}

// A pass is one chunk's work: each chunk is read and encoded on its own,
// within a poll of its completion, not together with its partner.
TEST(PassPacingTest, EncodesEachChunkInAPassOfItsOwnSoonAfterItIsComplete) {
  for (const auto& pace : kPaces) {
    SCOPED_TRACE(pace.samplesPerSecond);
    const Outcome outcome = simulate(pace, std::chrono::seconds(20));
    EXPECT_GE(outcome.encoded + 1, outcome.completed);
    EXPECT_EQ(outcome.mostChunksEncodedAtOnce, 1u);
    const auto bound = PassPacing::kPoll + pace.wakeDelay + microseconds(100);
    EXPECT_LE(outcome.longestEncodeWait, duration_cast<nanoseconds>(bound));
  }
}

TEST(PassPacingTest, LooksSlowDownToOnePerPeriodWhileNothingArrives) {
  PassPacing pacing(kChunkSamples, 96'000);
  Clock::time_point now{std::chrono::hours(1)};
  const Clock::time_point end = now + std::chrono::seconds(10);
  int looks = 0;
  while (now < end) {
    EXPECT_EQ(pacing.decide(PassPacing::Look{now, 0, &kRing, 0}), PassPacing::Step::wait);
    now = pacing.nextLook();
    ++looks;
  }
  // One per chunk period (about 10.7 ms): about 940 in 10 s.
  EXPECT_LE(looks, 1000);
}

TEST(PassPacingTest, ALoneChunkIsSentOnceItHasWaitedAPeriod) {
  PassPacing pacing(kChunkSamples, 96'000);
  const Clock::time_point start{std::chrono::hours(1)};
  Clock::time_point now = start;
  // Encoded by the first look, then held.
  EXPECT_EQ(pacing.decide(PassPacing::Look{now, 1, &kRing, kChunkSamples}), PassPacing::Step::encode);
  do {
    now = pacing.nextLook();
  } while (pacing.decide(PassPacing::Look{now, 0, &kRing, kChunkSamples, 1}) != PassPacing::Step::encodeAndSend);
  EXPECT_GE(now - start, pacing.chunkPeriod());
  EXPECT_LE(now - start, pacing.chunkPeriod() + PassPacing::kPoll);
}

}  // namespace
}  // namespace zx4
