#include "engine/device_description.hpp"

#include "devices/device_query_helper.hpp"
#include "platform/audio_servers.hpp"

namespace zx4 {
namespace {

std::optional<platform::FollowedServer> serverOf(platform::AudioHardware& hardware, std::uint32_t device,
                                                 const std::optional<std::string>& wantedUID) {
  auto uid = DeviceQueryHelper::getDeviceUID(hardware, device);
  if (!uid) uid = wantedUID;
  return uid ? platform::followedServerWithUID(*uid) : std::nullopt;
}

constexpr const char* kEngaged = "; the tracks that were armed or recording are armed again.";
const std::string kServerBack =
    std::string(": restart ZX4 (POST /api/engine/restart) and the engine starts on it once it runs again") + kEngaged;

}  // namespace

std::string describedDevice(platform::AudioHardware& hardware, std::uint32_t device,
                            const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  if (const auto server = serverOf(hardware, device, wantedUID)) return server->description;
  auto name = DeviceQueryHelper::getDeviceName(hardware, device);
  if (!name) name = lastName;
  return name ? "the audio device \"" + *name + "\"" : "the audio device";
}

std::string deviceLostDetail(platform::AudioHardware& hardware, std::uint32_t device,
                             const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  if (const auto server = serverOf(hardware, device, wantedUID)) return server->description + " stopped" + kServerBack;
  std::string described = describedDevice(hardware, device, wantedUID, lastName);
  described[0] = 'T';
  return described + " was lost: reconnect it, then restart ZX4 (POST /api/engine/restart)" + kEngaged;
}

std::string serverStillDetail(platform::AudioHardware& hardware, std::uint32_t device,
                              const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  return describedDevice(hardware, device, wantedUID, lastName) + " stopped running its cycles" + kServerBack;
}

}  // namespace zx4
