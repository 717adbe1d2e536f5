// The distribution's pacing on a simulated clock: a render callback that
// completes a chunk of every stream each period, writing the streams' rings
// one after the other, and looks that wake a little late. Every chunk is
// encoded in a pass of its own soon after it is complete, every chunk is
// sent, most sends carry two chunks, no chunk waits much more than a period,
// and with no audio the looks slow down.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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
  int streams = 1;           // listened streams, their rings written in turn
  microseconds writeSpan{};  // from the first ring's write to the last's
  int paceStream = 0;        // the stream whose ring gives the pace
};

// Counts are the first stream's; waits are the longest of any stream's.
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
    // Eight buses: a look can come between two of a callback's ring writes.
    {96'000, microseconds(300), microseconds(0), 8, microseconds(40), 0},
    {96'000, microseconds(2'000), microseconds(300), 8, microseconds(60), 0},
    {96'000, microseconds(5'000), microseconds(150), 8, microseconds(40), 7},
};

// One stream's ring and what the distribution did with it.
struct SimulatedStream {
  std::uint64_t encoded = 0, sent = 0;
};

Outcome simulate(const PacingCase& pace, std::chrono::seconds length) {
  PassPacing pacing(kChunkSamples, 96'000);
  const nanoseconds period = duration_cast<nanoseconds>(std::chrono::duration<double>(kChunkSamples / pace.samplesPerSecond));
  const Clock::time_point start{std::chrono::hours(1)};
  const Clock::time_point end = start + length;
  const auto writtenAt = [&](int stream) {
    const auto spread = pace.streams > 1 ? pace.writeSpan * stream / (pace.streams - 1) : microseconds(0);
    return start + pace.phase + spread;
  };
  const auto completedBy = [&](int stream, Clock::time_point now) -> std::uint64_t {
    if (now < writtenAt(stream)) return 0;
    return static_cast<std::uint64_t>((now - writtenAt(stream)) / period) + 1;
  };
  std::vector<SimulatedStream> streams(static_cast<std::size_t>(pace.streams));
  Outcome outcome;
  Clock::time_point now = start;
  // Waits count once the pace has been measured.
  const auto note = [&](nanoseconds& longest, int stream, std::uint64_t chunk) {
    const auto completion = writtenAt(stream) + static_cast<std::int64_t>(chunk) * period;
    if (completion > start + kWarmUp) longest = std::max(longest, duration_cast<nanoseconds>(now - completion));
  };
  for (std::uint64_t look = 0; now < end; ++look) {
    PassPacing::Look seen{now, 0, &kRing, completedBy(pace.paceStream, now) * kChunkSamples};
    std::uint64_t fewestUnsent = UINT64_MAX;
    for (int s = 0; s < pace.streams; ++s) {
      const SimulatedStream& stream = streams[static_cast<std::size_t>(s)];
      seen.chunksWaiting = std::max(seen.chunksWaiting, completedBy(s, now) - stream.encoded);
      seen.chunksUnsent = std::max(seen.chunksUnsent, completedBy(s, now) - stream.sent);
      fewestUnsent = std::min(fewestUnsent, completedBy(s, now) - stream.sent);
    }
    seen.streamBehind = fewestUnsent < seen.chunksUnsent;
    const PassPacing::Step step = pacing.decide(seen);
    for (int s = 0; s < pace.streams; ++s) {
      SimulatedStream& stream = streams[static_cast<std::size_t>(s)];
      const std::uint64_t completed = completedBy(s, now);
      if (step != PassPacing::Step::wait && completed > stream.encoded) {
        // The oldest chunk in the ring completed right after the last one encoded.
        note(outcome.longestEncodeWait, s, stream.encoded);
        if (now > start + kWarmUp) {
          outcome.mostChunksEncodedAtOnce = std::max(outcome.mostChunksEncodedAtOnce, completed - stream.encoded);
        }
        stream.encoded = completed;
      }
      if (step == PassPacing::Step::encodeAndSend && stream.encoded > stream.sent) {
        note(outcome.longestWait, s, stream.sent);
        stream.sent = stream.encoded;
      }
    }
    outcome.completed = completedBy(0, now);
    outcome.encoded = streams[0].encoded;
    outcome.sent = streams[0].sent;
    outcome.sends += step == PassPacing::Step::encodeAndSend ? 1 : 0;
    ++outcome.looks;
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
    // The first chunk of a pair waits a period, plus a poll and a wake-up,
    // and one more of each when a look came between two ring writes (the
    // look after it sends).
    const auto poll = PassPacing::kPoll + pace.wakeDelay;
    const auto bound = period + (pace.streams > 1 ? 2 : 1) * poll + microseconds(100);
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
  EXPECT_EQ(pacing.decide(PassPacing::Look{now, 1, &kRing, kChunkSamples, 1}), PassPacing::Step::encode);
  do {
    now = pacing.nextLook();
  } while (pacing.decide(PassPacing::Look{now, 0, &kRing, kChunkSamples, 1}) != PassPacing::Step::encodeAndSend);
  EXPECT_GE(now - start, pacing.chunkPeriod());
  EXPECT_LE(now - start, pacing.chunkPeriod() + PassPacing::kPoll);
}

}  // namespace
}  // namespace zx4
