#pragma once
// The engine's health as operators see it: a level with its reason and
// detail, the seven signals that decide the level, and two indicators that
// are shown beside it but never change it.

#include <string>
#include <string_view>

namespace zx4 {

// Ordered from lowest to highest; comparisons follow this order.
enum class HealthLevel { stopped, green, yellow, orange, red };

std::string_view healthLevelText(HealthLevel level);

struct HealthSignal {
  HealthLevel level = HealthLevel::stopped;
  std::string detail = "--";

  friend bool operator==(const HealthSignal&, const HealthSignal&) = default;
};

struct HealthSignals {
  HealthSignal device;
  HealthSignal subDevices;
  HealthSignal sampleRate;
  HealthSignal renderErrors;
  HealthSignal callbackRate;
  HealthSignal dropouts;
  HealthSignal dspLoad;

  friend bool operator==(const HealthSignals&, const HealthSignals&) = default;
};

struct HealthIndicators {
  HealthSignal processCpu;
  HealthSignal buffer;

  friend bool operator==(const HealthIndicators&, const HealthIndicators&) = default;
};

struct HealthVerdict {
  HealthLevel level = HealthLevel::stopped;
  std::string reason = "engine stopped";
  std::string detail = "--";
  HealthSignals signals;
  HealthIndicators indicators;

  // Level stopped, reason "engine stopped", every signal {stopped, "--"}.
  static HealthVerdict stopped() { return {}; }

  friend bool operator==(const HealthVerdict&, const HealthVerdict&) = default;
};

}  // namespace zx4
