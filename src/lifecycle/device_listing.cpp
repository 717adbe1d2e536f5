#include "lifecycle/device_listing.hpp"

#include <cstdio>
#include <string>

#include "common/logging/log.hpp"

namespace zx4 {

int runDeviceListing() {
  // No device layer is linked in yet, so the machine reports no device.
  const std::string error = "No audio devices found on this system";
  Log::devices().error("Failed to enumerate devices", {{"error", error}});
  std::printf("Error: %s\n", error.c_str());
  return 1;
}

}  // namespace zx4
