// The judgement of a run's cycles, stepped through made-up runs: a client
// at some rate of callbacks over the run's seconds, looked at on a schedule.
// The first look judged short of cycles is the moment the watch acts.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cycle_shortfall.hpp"

namespace zx4 {
namespace {

constexpr double kExpectedHz = 187.5;  // 256 frames at 48 kHz
constexpr double kRunSeconds = 12;

struct CycleRun {
  std::string name;
  std::function<double(double second)> callbacksPerSecond;
  std::optional<double> shortAt;  // the second of the first look judged short
  double lookEvery = 0.5;
};

// The second at which a look first finds the run short of cycles.
std::optional<double> firstShortLook(const CycleRun& run) {
  CycleShortfall shortfall;
  const auto start = CycleShortfall::Clock::time_point{} + std::chrono::hours(1);
  constexpr double kStep = 0.001;
  double callbacks = 0;
  double second = 0;
  for (double look = 0; look <= kRunSeconds + 1e-9; look += run.lookEvery) {
    for (; second < look - 1e-9; second += kStep) callbacks += run.callbacksPerSecond(second) * kStep;
    const auto at = start + std::chrono::duration_cast<CycleShortfall::Clock::duration>(
                                std::chrono::duration<double>(look));
    const auto verdict = shortfall.look(at, static_cast<std::uint64_t>(std::floor(callbacks)), kExpectedHz);
    if (verdict.shortOfCycles()) return look;
  }
  return std::nullopt;
}

auto steady(double hz) {
  return [hz](double) { return hz; };
}
auto pausedBetween(double from, double to, double hz = kExpectedHz) {
  return [=](double second) { return second >= from && second < to ? 0.0 : hz; };
}
auto changesAt(double at, double before, double after) {
  return [=](double second) { return second < at ? before : after; };
}

// A server that shrinks its buffer size from 2048 to 256 frames runs eight
// times the callbacks from then on: a span that began at the old size is
// judged against the new one's rate only once the watch said the change.
TEST(CycleShortfall, ABufferSizeThatShrinksIsNoShortfallOnceSaid) {
  for (const bool said : {false, true}) {
    CycleShortfall shortfall;
    const auto start = CycleShortfall::Clock::time_point{} + std::chrono::hours(1);
    std::optional<double> shortAt;
    for (double look = 0; look <= 10 && !shortAt; look += 0.5) {
      const bool shrunk = look > 4.1;  // the change comes 0.4 s before a look
      const double callbacks = shrunk ? 4.1 * 23.4375 + (look - 4.1) * kExpectedHz : look * 23.4375;
      if (said && look == 4.5) shortfall.sizeChanged();
      const auto at = start + std::chrono::duration_cast<CycleShortfall::Clock::duration>(
                                  std::chrono::duration<double>(look));
      const auto verdict = shortfall.look(at, static_cast<std::uint64_t>(callbacks), shrunk ? kExpectedHz : 23.4375);
      if (verdict.shortOfCycles()) shortAt = look;
    }
    EXPECT_EQ(shortAt.has_value(), !said) << (said ? "said" : "not said");
  }
}

TEST(CycleShortfall, JudgesTheCyclesOfTheLastThreeSecondsAtLeast) {
  const std::vector<CycleRun> runs = {
      {"steady", steady(kExpectedHz), std::nullopt},
      {"a freeze of 0.6 s", pausedBetween(4, 4.6), std::nullopt},
      {"a freeze of 0.6 s every 2 s", [](double s) { return std::fmod(s, 2.0) < 0.6 ? 0.0 : kExpectedHz; },
       std::nullopt},
      {"at a third of the rate", steady(kExpectedHz / 3), std::nullopt},
      {"a first cycle that comes late", changesAt(2.5, 0, kExpectedHz), std::nullopt},
      {"no cycle at all", steady(0), 3.0},
      {"cycles that stop", changesAt(4, kExpectedHz, 0), 6.5},
      {"cycles that dwindle to a trickle", changesAt(4, kExpectedHz, 10), 6.5},
      {"a freeze that lasts", pausedBetween(4, 100), 6.5},
      {"steady, looked at seldom", steady(kExpectedHz), std::nullopt, 4.0},
      {"no cycle, looked at seldom", steady(0), 4.0, 4.0},
  };
  for (const CycleRun& run : runs) EXPECT_EQ(firstShortLook(run), run.shortAt) << run.name;
}

TEST(CycleShortfall, BeginsAgainAfterARestart) {
  CycleShortfall shortfall;
  const auto start = CycleShortfall::Clock::time_point{} + std::chrono::hours(1);
  shortfall.look(start, 100, kExpectedHz);
  ASSERT_TRUE(shortfall.look(start + std::chrono::seconds(3), 100, kExpectedHz).shortOfCycles());
  shortfall.restart();
  EXPECT_FALSE(shortfall.look(start + std::chrono::seconds(4), 100, kExpectedHz).judged);
  EXPECT_FALSE(shortfall.look(start + std::chrono::seconds(6), 100, kExpectedHz).judged);
  EXPECT_TRUE(shortfall.look(start + std::chrono::seconds(7), 100, kExpectedHz).shortOfCycles());
}

}  // namespace
}  // namespace zx4
