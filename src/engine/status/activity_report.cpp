/*
 * Turns a sighting of the input device and the tracks' recording states into the values and
 * sentences operators read. A Device settles its standing once, when built from a Sighting, and
 * detail() and standingText() go by that standing alone. Tracks are counted in one pass, and
 * described() prints the counts.
 */
#include "engine/status/activity_report.hpp"

namespace zx4 {
namespace {

bool holdsText(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// The first match wins, so a device in service hides whatever is configured. Empty strings count
// as absent, which keeps a sentence from naming a blank device.
ActivityReport::Device::Device(const Sighting& sighting) {
  if (holdsText(sighting.inServiceName)) {
    standing = Standing::inService;
    name = *sighting.inServiceName;
    return;
  }
  if (holdsText(sighting.wantedUID)) {
    if (holdsText(sighting.wantedName)) {
      standing = Standing::wanted;
      name = *sighting.wantedName;
      return;
    }
    // With no device name at hand, the configured UID takes its place.
    standing = Standing::missing;
    name = *sighting.wantedUID;
    return;
  }
  standing = Standing::unset;
  name.clear();
}

std::string ActivityReport::Device::detail() const {
  switch (standing) {
    case Standing::inService:
      return "Input device in service: " + name + ". The engine records from this one.";
    case Standing::wanted:
      return "The engine is stopped. " + name + " is the input device the next start will take.";
    case Standing::missing:
      return "The configured input device is not present on this machine: " + name +
             ". Reconnect it, or pick another one in I/O Setup.";
    case Standing::unset:
      break;
  }
  return "No input device is configured \u2014 pick one in I/O Setup.";
}

ActivityReport::Tracks ActivityReport::Tracks::fromStates(std::span<const std::uint32_t> states) {
  Tracks tracks;
  for (const std::uint32_t state : states) {
    if (state == 1) ++tracks.armed;
    if (state == 2 || state == 3) ++tracks.recording;
  }
  // Idle is the remainder, so a state above 3 lands here too: states 0, 1, 3 and 7 give 2 idle, 1
  // armed and 1 recording.
  tracks.idle = static_cast<std::int64_t>(states.size()) - tracks.armed - tracks.recording;
  return tracks;
}

std::string ActivityReport::Tracks::described() const {
  return std::to_string(idle) + " idle \u00B7 " + std::to_string(armed) + " armed \u00B7 " +
         std::to_string(recording) + " rec";
}

std::string_view standingText(ActivityReport::Device::Standing standing) {
  switch (standing) {
    case ActivityReport::Device::Standing::inService: return "inService";
    case ActivityReport::Device::Standing::wanted: return "wanted";
    case ActivityReport::Device::Standing::missing: return "missing";
    case ActivityReport::Device::Standing::unset: return "unset";
  }
  return "unset";
}

}  // namespace zx4
