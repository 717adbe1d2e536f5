#include "platform/device_set_spec.hpp"

#include <cstdlib>
#include <numeric>

#include "common/logging/log.hpp"

namespace zx4::platform {

std::uint32_t DeviceSpec::inputChannelCount() const {
  return std::accumulate(inputStreams.begin(), inputStreams.end(), 0u);
}

std::uint32_t DeviceSpec::outputChannelCount() const {
  return std::accumulate(outputStreams.begin(), outputStreams.end(), 0u);
}

DeviceSetSpec deviceSetFromEnvironment() {
  const char* fixture = std::getenv("ZX4_SIM_DEVICES");
  if (fixture == nullptr || *fixture == '\0') return defaultDeviceSet();
  try {
    return loadDeviceFixture(fixture);
  } catch (const DeviceFixtureError& error) {
    // A machine without devices rather than a different one: whatever runs on
    // it then reports that no device is there.
    Log::devices().error("Simulated device fixture not loaded",
                         {{"path", fixture}, {"error", error.what()}});
    return {};
  }
}

}  // namespace zx4::platform
