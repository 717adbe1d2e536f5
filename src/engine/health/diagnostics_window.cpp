/*
 * A push turns each cumulative counter into its increase since the previous push, adds that to the
 * running totals, stores it as a timed sample, drops old samples and sums the rest into the
 * windows. The window figures are rebuilt from the samples each time, while the since-reset
 * figures come from totals_ and a running maximum, so dropping samples does not lower them. Budget
 * overruns take the same path but end in a member of their own, outside the snapshot.
 */
#include "engine/health/diagnostics_window.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/health/monotonic_clock.hpp"

namespace zx4 {
namespace {

// A counter smaller than the last seen value means the render core started
// counting again, so its whole value is new.
std::uint32_t delta(std::uint32_t now, std::uint32_t last) { return now >= last ? now - last : now; }

// Totals stop at the largest count instead of wrapping to a small one.
std::uint32_t saturatingAdd(std::uint32_t a, std::uint32_t b) {
  // Finding the room first avoids the overflow that a + b could have. With a at 10 below the
  // maximum, b = 10 is still added exactly and b = 25 gives the maximum.
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

DiagnosticsWindow::DiagnosticsWindow() : DiagnosticsWindow(&MonotonicClock::milliseconds) {}

DiagnosticsWindow::DiagnosticsWindow(MillisecondClock clock) : clock_(std::move(clock)) {}

void DiagnosticsWindow::push(double jitterMs, std::uint32_t gapCount, std::uint32_t xrunCount,
                             std::uint32_t renderErrorCount, std::uint32_t budgetOverrunCount) {
  const std::uint64_t now = clock_();
  const Sample sample{now,
                      jitterMs,
                      delta(gapCount, lastSeen_.gaps),
                      delta(xrunCount, lastSeen_.xruns),
                      delta(renderErrorCount, lastSeen_.renderErrors),
                      delta(budgetOverrunCount, lastSeen_.budgetOverruns)};
  // Must follow the building of the sample, whose deltas need the earlier values: 7 then 10 gives
  // 3, and 10 then 2 gives 2.
  lastSeen_ = {gapCount, xrunCount, renderErrorCount, budgetOverrunCount};
  totals_.gaps = saturatingAdd(totals_.gaps, sample.gapsDelta);
  totals_.xruns = saturatingAdd(totals_.xruns, sample.xrunsDelta);
  totals_.renderErrors = saturatingAdd(totals_.renderErrors, sample.renderErrorsDelta);
  totals_.budgetOverruns = saturatingAdd(totals_.budgetOverruns, sample.budgetOverrunsDelta);
  samples_.push_back(sample);

  prune(now);
  recalculate(now);
  figures_.jitter.all = std::max(figures_.jitter.all, jitterMs);
  figures_.gaps.all = totals_.gaps;
  figures_.xruns.all = totals_.xruns;
  figures_.renderErrors.all = totals_.renderErrors;
  budgetOverruns_.all = totals_.budgetOverruns;
}

// With lastSeen_ back at zero, the next push takes each counter's whole value as its increase.
void DiagnosticsWindow::reset() {
  samples_.clear();
  lastSeen_ = {};
  totals_ = {};
  figures_ = {};
  budgetOverruns_ = {};
}

void DiagnosticsWindow::prune(std::uint64_t now) {
  const std::uint64_t longest = kWindowsMs.back();
  // Keeps the unsigned subtraction from wrapping during the first five minutes of uptime. At
  // 400000 ms the cutoff is 100000, and a sample stamped exactly 100000 stays.
  const std::uint64_t cutoff = now > longest ? now - longest : 0;
  const auto firstKept = std::find_if(samples_.begin(), samples_.end(),
                                      [&](const Sample& s) { return s.timestamp >= cutoff; });
  samples_.erase(samples_.begin(), firstKept);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
}

void DiagnosticsWindow::recalculate(std::uint64_t now) {
  std::array<double, 3> jitter{};
  std::array<Counters, 3> counts{};
  for (const Sample& sample : samples_) {
    // A timestamp ahead of now counts as age 0 instead of wrapping to a huge age.
    const std::uint64_t age = now > sample.timestamp ? now - sample.timestamp : 0;
    for (std::size_t w = 0; w < kWindowsMs.size(); ++w) {
      // The windows nest and include their edge: an age of 5000 ms counts in all three, 30000 ms
      // only in the two longer ones.
      if (age > kWindowsMs[w]) continue;
      jitter[w] = std::max(jitter[w], sample.jitterMs);
      counts[w].gaps = saturatingAdd(counts[w].gaps, sample.gapsDelta);
      counts[w].xruns = saturatingAdd(counts[w].xruns, sample.xrunsDelta);
      counts[w].renderErrors = saturatingAdd(counts[w].renderErrors, sample.renderErrorsDelta);
      counts[w].budgetOverruns = saturatingAdd(counts[w].budgetOverruns, sample.budgetOverrunsDelta);
    }
  }
  // The indexes follow the order of kWindowsMs, so the two must change together.
  figures_.jitter.s5 = jitter[0];
  figures_.jitter.m1 = jitter[1];
  figures_.jitter.m5 = jitter[2];
  figures_.gaps.s5 = counts[0].gaps;
  figures_.gaps.m1 = counts[1].gaps;
  figures_.gaps.m5 = counts[2].gaps;
  figures_.xruns.s5 = counts[0].xruns;
  figures_.xruns.m1 = counts[1].xruns;
  figures_.xruns.m5 = counts[2].xruns;
  figures_.renderErrors.s5 = counts[0].renderErrors;
  figures_.renderErrors.m1 = counts[1].renderErrors;
  figures_.renderErrors.m5 = counts[2].renderErrors;
  budgetOverruns_.s5 = counts[0].budgetOverruns;
  budgetOverruns_.m1 = counts[1].budgetOverruns;
  budgetOverruns_.m5 = counts[2].budgetOverruns;
}

}  // namespace zx4
