/*
 * Applies master and send edits straight to the render slot a bus already holds. Both entry points
 * look the bus up in the caller's slot map, stop with a warning if it is absent, and otherwise
 * convert decibels to linear gain before calling the render core. Nothing is remembered between
 * calls, so the map must describe the same render state as the bookkeeping.
 */
#include "buses/hot_bus_updates.hpp"

#include "common/logging/log.hpp"
#include "render/bus_slots.hpp"
#include "render/decibel_gain.hpp"
#include "render/track_slot.hpp"

namespace zx4 {
namespace {

// Returns nullopt rather than a default index, because slot 0 is a real slot and may belong to
// another bus.
std::optional<std::uint16_t> slotOf(const BusSlotMap& slots, const UUID& busId) {
  const auto found = slots.find(busId);
  if (found == slots.end()) return std::nullopt;
  return found->second;
}

}  // namespace

void hotUpdateBusMaster(render::RenderBookkeeping* bookkeeping, const BusSlotMap& slots, const UUID& busId,
                        std::optional<float> masterGain, std::optional<bool> masterMute) {
  const auto slot = slotOf(slots, busId);
  if (!slot) {
    Log::audio().warning("hotUpdateBusMaster: bus has no C slot", {{"busUUID", busId.text()}});
    return;
  }
  if (masterGain) {
    render::Bus_setMasterGain(bookkeeping, *slot, linearFromDecibels(*masterGain));
    Log::audio().debug("Hot-updated bus master gain", {{"slot", *slot}, {"gainDB", *masterGain}});
  }
  // Tests presence, not the value: an optional holding false still enters here and unmutes the
  // bus.
  if (masterMute) {
    render::Bus_setMasterMute(bookkeeping, *slot, *masterMute);
    Log::audio().debug("Hot-updated bus master mute", {{"slot", *slot}, {"mute", *masterMute}});
  }
}

void hotUpdateBusSource(render::RenderBookkeeping* bookkeeping, const BusSlotMap& slots, const UUID& busId,
                        const BusSource& source) {
  const auto slot = slotOf(slots, busId);
  if (!slot) {
    Log::audio().warning("hotUpdateBusSource: bus has no C slot", {{"busUUID", busId.text()}});
    return;
  }
  // Uses the same gain conversion as the full sync's addSources, so the next rebuild from an equal
  // source repeats these values.
  if (const auto trackSlot = TrackSlot::fromTrackId(source.trackId)) {
    render::Bus_updateSource(bookkeeping, *slot, trackSlot->index(), source.mute, source.solo,
                             linearFromDecibels(source.gain), source.pan);
  }
  Log::audio().debug("Hot-updated bus source", {{"slot", *slot},
                                                {"trackId", source.trackId},
                                                {"gainDB", source.gain},
                                                {"pan", source.pan},
                                                {"mute", source.mute},
                                                {"solo", source.solo}});
}

}  // namespace zx4
