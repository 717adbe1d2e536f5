#pragma once
// How the operator knows a device the engine ran on, in the sentences that
// say why the engine stopped by itself.

#include <cstdint>
#include <optional>
#include <string>

namespace zx4 {

namespace platform {
class AudioHardware;
}

// `JACK server "default"` for an audio server, else `the audio device
// "Name"`; `device` may be gone already, so the configured device's UID
// (`wantedUID`) and the name it had (`lastName`) stand in for it.
std::string describedDevice(platform::AudioHardware& hardware, std::uint32_t device,
                            const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName);

// The stopped engine's detail once the device it ran on is lost: which went,
// and what brings the engine back.
std::string deviceLostDetail(platform::AudioHardware& hardware, std::uint32_t device,
                             const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName);

// The stopped engine's detail once the server it ran on changed its rate
// under it: both rates, and what brings recording back.
std::string serverRateChangedDetail(const std::string& server, double runRate, double serverRate);

// The stopped engine's detail once the audio server it ran on stopped
// running its cycles (frozen, or gone without a word): which, and what
// brings the engine back.
std::string serverStillDetail(platform::AudioHardware& hardware, std::uint32_t device,
                              const std::optional<std::string>& wantedUID, const std::optional<std::string>& lastName);

}  // namespace zx4
