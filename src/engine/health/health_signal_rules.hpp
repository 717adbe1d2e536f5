#pragma once
// The stateless health rules: each turns one part of a reading into a signal
// or an indicator. The stateful ones (callback rate, DSP smoothing) live in
// the monitor.

#include <cstdint>
#include <optional>

#include "engine/health/health_verdict.hpp"

namespace zx4::HealthSignalRules {

HealthSignal device();
HealthSignal subDevices(std::int64_t expected, std::int64_t active);
HealthSignal sampleRate(double deviceRate, double engineRate);
HealthSignal renderErrors(std::uint32_t errors5s);
HealthSignal dropouts(std::uint32_t xruns5s, std::uint32_t gaps5s);
// On a JACK server: the engine's own callbacks that overran their period and
// its sample-time gaps.
HealthSignal ownDropouts(std::uint32_t overruns5s, std::uint32_t gaps5s);
HealthSignal dspLoad(double smoothedPercent);

HealthSignal processCpu(std::optional<double> percent);
HealthSignal buffer(std::uint32_t requestedFrames, std::uint32_t deliveredFrames);

}  // namespace zx4::HealthSignalRules
