#pragma once
// The measured window read on both clocks. The server renders on absolute
// steady-clock deadlines and stamps each frame with the wall clock, and the
// two clocks need not run at the same rate: on some machines the wall clock
// gains about 0.5 % at times, or steps. So the window is timed on the steady
// clock (what the server's pace and its CPU time follow), while frames are
// picked and dated on the wall clock their stamps use, with the period as
// the wall clock saw it across the window.

#include <chrono>
#include <cmath>
#include <cstdint>

#include "listener.hpp"

namespace zx4::bench {

struct WindowClocks {
  using Steady = std::chrono::steady_clock;

  Steady::time_point steadyOpen, steadyClose;
  std::uint64_t wallOpen = 0, wallClose = 0;  // microseconds since 1970

  // A wall clock that moved by more than this against the steady one over a
  // window stepped (or was slewed hard): its frames cannot be dated.
  static constexpr double kLargestRateError = 0.01;

  void open() {
    steadyOpen = Steady::now();
    wallOpen = nowMicros();
  }

  void close() {
    steadyClose = Steady::now();
    wallClose = nowMicros();
  }

  double steadySeconds() const { return std::chrono::duration<double>(steadyClose - steadyOpen).count(); }

  // Wall-clock time passed per unit of steady time across the window.
  double wallPerSteady() const {
    const double steadyMicros = steadySeconds() * 1e6;
    if (steadyMicros <= 0) return 1.0;
    // A wall clock stepped back gives a negative span, not a huge one.
    const auto wallMicros = static_cast<std::int64_t>(wallClose) - static_cast<std::int64_t>(wallOpen);
    return static_cast<double>(wallMicros) / steadyMicros;
  }

  // A steady-clock period as the wall clock measured it in this window.
  double wallPeriodMicros(double steadyPeriodMicros) const { return steadyPeriodMicros * wallPerSteady(); }

  bool wallClockStepped() const { return std::abs(wallPerSteady() - 1.0) > kLargestRateError; }
};

}  // namespace zx4::bench
