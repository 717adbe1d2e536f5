#pragma once
// The engine's operations on the 256 bus slots.
//
// Each operation edits the engine's copy of the slot (RenderBookkeeping::busEdits)
// and then publishes what may be published at once: source and consumer
// lists go into the spare view, which becomes live with one release store.
// Nothing the audio thread may still be reading is rewritten: a spare view
// that was live less than a grace period ago, or a slot deactivated less than
// a grace period ago, is not touched; the edit waits in the engine's copy,
// later edits of the same list are folded into it, and
// RenderState_publishPendingEdits publishes it once the grace has passed.
// So a burst of edits (a full bus sync) costs one grace period, and the
// audio thread never sees a half-written list.
//
// The operations take the engine's records about the block
// (render_bookkeeping.hpp), which lead to the block. Queries answer from the
// engine's copy. Refusals are false or null results; nothing here logs.

#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

struct RenderBookkeeping;

// The block's slot to its defaults and inactive; only for a fresh block, which
// no callback uses and no ring is published in (initialisation).
void Bus_init(RenderState* state, std::uint32_t slot);

// Refused when the slot is out of range, the bus mix buffer is missing or the
// slot is active. Resets the slot; 1 gives a mono slot, anything else stereo.
bool Bus_activate(RenderBookkeeping* bookkeeping, std::uint32_t slot, std::uint32_t channelCount);
bool Bus_deactivate(RenderBookkeeping* bookkeeping, std::uint32_t slot);
bool Bus_isActive(const RenderBookkeeping* bookkeeping, std::uint32_t slot);

void Bus_setMasterGain(RenderBookkeeping* bookkeeping, std::uint32_t slot, float linearGain);
void Bus_setMasterMute(RenderBookkeeping* bookkeeping, std::uint32_t slot, bool mute);

// Out-parameters may be null. False for an inactive slot.
bool Bus_getMetering(const RenderBookkeeping* bookkeeping, std::uint32_t slot, float* peakL, float* peakR,
                     float* rmsL, float* rmsR, bool* clip);
bool Bus_getMasterGain(const RenderBookkeeping* bookkeeping, std::uint32_t slot, float* linearGain);
bool Bus_getMasterMute(const RenderBookkeeping* bookkeeping, std::uint32_t slot);

bool Bus_addSource(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint32_t trackSlot,
                   float linearGain);
bool Bus_updateSource(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint32_t trackSlot,
                      bool mute, bool solo, float linearGain, float pan);
bool Bus_addHwConsumer(RenderBookkeeping* bookkeeping, std::uint32_t busSlot, std::uint16_t consumerId,
                       const std::uint16_t* outputIndices, std::uint8_t outputCount,
                       std::uint8_t busChannel);

// The ring that feeds the bus's browser stream. Owners free a detached ring
// with ringbuffer_destroy, which keeps it alive while a callback may still
// be writing it.
bool Bus_attachWsRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot, RingBufferSPMC* ring);
RingBufferSPMC* Bus_detachWsRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot);

// Writes the active slots in ascending order into the processing order;
// returns their number.
std::uint16_t Bus_recalculateProcessingOrder(RenderBookkeeping* bookkeeping);

// Whether an edit of the slot still waits for a grace period.
bool Bus_hasPendingEdits(const RenderBookkeeping* bookkeeping, std::uint32_t slot);

// Publishes the slot's waiting edits if the grace has passed; 1 while
// something still waits, else 0.
std::uint32_t Bus_publishPending(RenderBookkeeping* bookkeeping, std::uint32_t slot);

}  // namespace zx4::render
