/*
 * Builds the sentences shown when the engine stops by itself, asking the hardware for the device's
 * UID and name and falling back on values the caller kept. The sentences about a device first try
 * to resolve it to a followed server, since a server and a plain device need different wording and
 * advice. Nothing is kept between calls, so a text reflects what the hardware answers at that
 * moment.
 */
#include "engine/device_description.hpp"

#include <cmath>

#include "devices/device_query_helper.hpp"
#include "platform/audio_servers.hpp"

namespace zx4 {
namespace {

// The device's own UID wins; the configured one stands in only when the hardware gives none. Empty
// when neither is known or no followed server has that UID.
std::optional<platform::FollowedServer> serverOf(platform::AudioHardware& hardware, std::uint32_t device,
                                                 const std::optional<std::string>& wantedUID) {
  auto uid = DeviceQueryHelper::getDeviceUID(hardware, device);
  if (!uid) uid = wantedUID;
  return uid ? platform::followedServerWithUID(*uid) : std::nullopt;
}

constexpr const char* kEngaged = "; the tracks that were armed or recording are armed again.";
// Starts with a colon because it is appended straight to a clause such as "... stopped", which
// must therefore end without punctuation.
const std::string kServerBack =
    std::string(": restart ZX4 (POST /api/engine/restart) and the engine starts on it once it runs again") + kEngaged;

}  // namespace

std::string describedDevice(platform::AudioHardware& hardware, std::uint32_t device,
                            const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  if (const auto server = serverOf(hardware, device, wantedUID)) return server->description;
  auto name = DeviceQueryHelper::getDeviceName(hardware, device);
  // With neither a live nor a remembered name the sentence still reads, as plain "the audio
  // device".
  if (!name) name = lastName;
  return name ? "the audio device \"" + *name + "\"" : "the audio device";
}

std::string deviceLostDetail(platform::AudioHardware& hardware, std::uint32_t device,
                             const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  if (const auto server = serverOf(hardware, device, wantedUID)) return server->description + " stopped" + kServerBack;
  std::string described = describedDevice(hardware, device, wantedUID, lastName);
  // The server case has returned above, so the text begins with "the" and only its first letter
  // needs changing.
  described[0] = 'T';
  return described + " was lost: reconnect it, then restart ZX4 (POST /api/engine/restart)" + kEngaged;
}

std::string serverRateChangedDetail(const std::string& server, double runRate, double serverRate) {
  // Rounded to a whole number first: 44100.0 gives "44100 Hz", where std::to_string on the double
  // would give "44100.000000".
  const auto hertz = [](double rate) { return std::to_string(std::lround(rate)) + " Hz"; };
  std::string described = server;
  // The text comes from the caller, so its own first letter is raised: "the audio device" becomes
  // "The audio device", and "JACK server" stays as it is. The cast keeps std::toupper defined for
  // bytes above 127.
  described[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(described[0])));
  return described + " changed its sample rate from " + hertz(runRate) + " to " + hertz(serverRate) +
         ": the takes under way ended at the change. To record at " + hertz(serverRate) +
         ", set ZX4's sample rate to it (PUT /api/engine/config) and restart ZX4 (POST /api/engine/restart); or " +
         "set the server back to " + hertz(runRate) +
         " and restart ZX4. The tracks that were armed or recording are armed again.";
}

std::string serverStillDetail(platform::AudioHardware& hardware, std::uint32_t device,
                              const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName) {
  return describedDevice(hardware, device, wantedUID, lastName) + " stopped running its cycles" + kServerBack;
}

}  // namespace zx4
