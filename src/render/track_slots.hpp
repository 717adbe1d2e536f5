#pragma once
// The engine's operations on the 256 track slots (TrackSlot binds a slot to
// its track id).
//
// A slot is written while it is inactive and then marked active (release),
// so the audio thread picks up a complete slot at its next callback. A
// deleted slot is not reset for reuse until the grace period has passed
// (render_grace.hpp): a callback that saw it active may still be running.
// Claims, releases and ring changes take the engine's records about the
// block (render_bookkeeping.hpp), which lead to the block. Refusals are
// false, -1 or 0 results; nothing here logs.

#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

struct RenderBookkeeping;

// Every slot of the block to its defaults and inactive; only for a fresh
// block, which no callback uses and no ring is published in (initialisation).
void Track_clearAll(RenderState* state);

// Claims the lowest-numbered free slot; -1 when none is free.
int Track_create(RenderBookkeeping* bookkeeping);

// Claims `slot` (restoring a saved track); false when it is out of range,
// active, or was released less than a grace period ago.
bool Track_createWithId(RenderBookkeeping* bookkeeping, std::uint32_t slot);

// Releases the slot: inactive and idle. Its other fields stay.
bool Track_delete(RenderBookkeeping* bookkeeping, std::uint32_t slot);

std::uint32_t Track_getState(const RenderState* state, std::uint32_t slot);

// The hardware input the slot hears; -1 for none (and for a slot out of range).
void Track_setInputIndex(RenderState* state, std::uint32_t slot, std::int16_t index);
std::int16_t Track_inputIndex(const RenderState* state, std::uint32_t slot);
bool Track_isRecording(const RenderState* state, std::uint32_t slot);

// Points the slot at the ring its recorder reads (null to clear) and returns
// the ring it replaces. Owners free rings with ringbuffer_destroy, which keeps
// a ring unpublished here alive until no callback can still be writing it.
RingBufferSPMC* Track_setRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot,
                                    RingBufferSPMC* ring);
// The ring the slot points at now; null for none or a slot out of range.
RingBufferSPMC* Track_ringBuffer(const RenderState* state, std::uint32_t slot);

// An opening of the gate as the heartbeat takes it: whether one was raised
// since the last take; the number of the oldest one not taken before and,
// when known, the ring position where its attack began; and the number of
// the latest opening, which this take covers.
struct GateOpening {
  bool opened = false;
  std::uint64_t onsetPosition = kNoRingPosition;
  std::uint16_t number = kNoOpening;
  std::uint16_t latestNumber = kNoOpening;
};

// A close of the gate as the heartbeat takes it: whether one was raised
// since the last take and, for the oldest and the newest of them, where in
// the ring (when the track had one) it ends a take and the number of the
// opening it closes.
struct GateClosing {
  bool closed = false;
  std::uint64_t endPosition = kNoRingPosition;
  std::uint64_t latestEndPosition = kNoRingPosition;
  std::uint16_t opening = kNoOpening;
  std::uint16_t latestOpening = kNoOpening;
};

// The heartbeat takes the gate's events. The flag is taken before the
// marks, and the marks only with the flag; an event raised meanwhile raises
// the flag again, and its number tells the heartbeat whether it has already
// seen it. Openings are taken before closes.
GateOpening Track_takeGateOpening(RenderState* state, std::uint32_t slot);
GateClosing Track_takeGateClosing(RenderState* state, std::uint32_t slot);
bool Track_takeRecordingJustStarted(RenderState* state, std::uint32_t slot);
bool Track_takeRecordingJustStopped(RenderState* state, std::uint32_t slot);

}  // namespace zx4::render
