#pragma once
// What operators see of the machine as a whole: which input device the engine
// records from (or would, or misses), and how many tracks are idle, armed and
// recording.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zx4 {

struct ActivityReport {
  // What the engine last saw of its input device.
  struct Sighting {
    std::optional<std::string> inServiceName;  // the running input device's name
    std::optional<std::string> wantedUID;      // the configured input device
    std::optional<std::string> wantedName;     // its name, when it is present

    friend bool operator==(const Sighting&, const Sighting&) = default;
  };

  struct Device {
    enum class Standing { inService, wanted, missing, unset };

    Standing standing = Standing::unset;
    std::string name;  // device name, the missing device's UID, or empty

    Device() = default;
    Device(Standing s, std::string n) : standing(s), name(std::move(n)) {}
    explicit Device(const Sighting& sighting);

    // The operator sentence of the standing.
    std::string detail() const;

    friend bool operator==(const Device&, const Device&) = default;
  };

  struct Tracks {
    std::int64_t idle = 0;
    std::int64_t armed = 0;
    std::int64_t recording = 0;

    // Counts from the render core's recording states (0 idle, 1 armed,
    // 2 recording, 3 manual recording), one per track.
    static Tracks fromStates(std::span<const std::uint32_t> states);
    // "0 idle · 2 armed · 1 rec"
    std::string described() const;

    friend bool operator==(const Tracks&, const Tracks&) = default;
  };

  Device device;
  Tracks tracks;

  friend bool operator==(const ActivityReport&, const ActivityReport&) = default;
};

std::string_view standingText(ActivityReport::Device::Standing standing);

}  // namespace zx4
