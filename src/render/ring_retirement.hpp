#pragma once
// Bookkeeping that keeps a ring alive while the audio thread may write it.
//
// Every render-state field that can point at a ring is written through
// exchangeRingPointer, which counts the ring as published there and stamps it
// when it is unpublished. ringbuffer_destroy asks deferRingRelease first: a
// ring still published, or unpublished less than a grace period ago, is
// parked on its render state and freed by RenderState_publishPendingEdits (or
// when the block itself goes). Engine side only; guarded by one process-wide
// lock because owners release rings from any thread.

#include <atomic>
#include <cstddef>

#include "render/ringbuffer_spmc.hpp"

namespace zx4::render {

struct RenderState;

// Stores `ring` into `field` (release) and returns the ring it replaced.
RingBufferSPMC* exchangeRingPointer(RenderState* state, std::atomic<RingBufferSPMC*>& field,
                                    RingBufferSPMC* ring);

// True when the ring was parked instead of being freed now.
bool deferRingRelease(RingBufferSPMC* ring);

// Frees the parked rings whose grace has passed; returns how many remain.
std::size_t reclaimParkedRings(RenderState* state);

// The block is going away and no callback runs: free what is parked and
// forget the rest (their owners free them later without asking the block).
void releaseRingsOf(RenderState* state);

// Frees the ring now, unconditionally.
void ringbuffer_free(RingBufferSPMC* ring);

}  // namespace zx4::render
