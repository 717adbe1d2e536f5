#pragma once
// Callback jitter and error counts over the last 5 s, 1 min and 5 min, and
// since the last reset.

#include <cstdint>

namespace zx4 {

struct WindowedMetric {
  double s5 = 0;
  double m1 = 0;
  double m5 = 0;
  double all = 0;

  friend bool operator==(const WindowedMetric&, const WindowedMetric&) = default;
};

struct WindowedCount {
  std::uint32_t s5 = 0;
  std::uint32_t m1 = 0;
  std::uint32_t m5 = 0;
  std::uint32_t all = 0;

  friend bool operator==(const WindowedCount&, const WindowedCount&) = default;
};

struct DiagnosticsSnapshot {
  WindowedMetric jitter;  // largest callback jitter, ms
  WindowedCount gaps;
  WindowedCount xruns;
  WindowedCount renderErrors;

  friend bool operator==(const DiagnosticsSnapshot&, const DiagnosticsSnapshot&) = default;
};

}  // namespace zx4
