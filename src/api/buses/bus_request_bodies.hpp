#pragma once
// The bodies of the bus routes that create or change a bus or a send, read
// strictly: one JSON object, keys matched exactly, unknown keys ignored, an
// optional key absent or null has no value. Anything else (not JSON, a
// required key missing, a value of another type, an integer out of its
// range, a number no 32-bit float holds, an unknown position word) throws
// BusBodyError before anything is changed. The consumer body has lenient
// rules of its own (bus_consumer_body.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buses/bus.hpp"
#include "buses/bus_change.hpp"

namespace zx4 {

// POST /api/buses: {"name", "channelCount"?, "color"?}.
struct BusCreateRequest {
  std::string name;
  std::optional<std::uint8_t> channelCount;
  std::optional<std::string> color;

  static BusCreateRequest decode(std::string_view body);
};

// POST /api/buses/:id/sources: {"trackId", "gain"?, "pan"?, "mute"?, "solo"?,
// "enabled"?, "position"?}. "preFader" is refused.
struct BusSourceCreateRequest {
  std::uint16_t trackId = 0;
  std::optional<float> gain;
  std::optional<float> pan;
  std::optional<bool> mute;
  std::optional<bool> solo;
  std::optional<bool> enabled;
  std::optional<SendPosition> position;

  static BusSourceCreateRequest decode(std::string_view body);
  // A new send with a new id; unity gain, centre, unmuted, enabled and
  // post-fader unless the body said otherwise, pan held to -1...1.
  BusSource makeSource() const;
};

// PATCH /api/buses/:id: one change per key present, always in the order
// name, color, channelCount, masterGain, masterMute, protected. "color"
// null clears the colour; null for any other key is refused.
struct BusPatchBody {
  std::vector<BusChange> changes;

  static BusPatchBody decode(std::string_view body);
};

// PATCH /api/buses/:id/sources/:sourceId: in the order gain, pan, mute,
// solo, enabled, position; no key takes null, and the only position is
// "postFader".
struct BusSourcePatchBody {
  std::vector<BusSourceChange> changes;

  static BusSourcePatchBody decode(std::string_view body);
};

}  // namespace zx4
