#pragma once
// The two in-place edits of a synced bus's render slot that need no full
// synchronisation: the master (gain, mute) and one send (gain, pan, mute,
// solo). Neither resets the slot, so meters, the other sends, the consumers
// and the browser stream carry on. The caller passes the values as stored;
// the next full synchronisation rebuilds the slot from the store anyway.
//
// Engine side, on the control strand. Master gain and mute are plain atomic
// stores the audio thread reads at its next callback; a send change goes
// through the render core's double-buffered source list, which holds it back
// until no callback can still read the list it replaces (the heartbeat
// publishes what waits).

#include <optional>

#include "buses/bus.hpp"
#include "buses/bus_slots.hpp"

namespace zx4::render {
struct RenderBookkeeping;
}  // namespace zx4::render

namespace zx4 {

// Absent values are left as they are; gain is written before mute. A bus
// without a slot is logged and left alone.
void hotUpdateBusMaster(render::RenderBookkeeping* bookkeeping, const BusSlotMap& slots, const UUID& busId,
                        std::optional<float> masterGain, std::optional<bool> masterMute);

// Finds the send by its track; a slot that does not hold it (disabled,
// rejected by the last sync, inactive) stays as it is. `enabled` and
// `position` are not looked at: enabling takes a full synchronisation.
void hotUpdateBusSource(render::RenderBookkeeping* bookkeeping, const BusSlotMap& slots, const UUID& busId,
                        const BusSource& source);

}  // namespace zx4
