#pragma once
// Bookkeeping that keeps a ring alive while the audio thread may write it.
//
// Every render-state field that can point at a ring is written through
// exchangeRingPointer, which counts the ring as published there and stamps it
// when it is unpublished. ringbuffer_destroy asks deferRingRelease first: a
// ring still published, or unpublished less than a grace period ago, is
// parked in the engine's records about its block (render_bookkeeping.hpp)
// and freed by RenderState_publishPendingEdits (or when those records go).
// Engine side only: the audio thread never takes the lock below nor reads
// what it guards.

#include <atomic>
#include <cstddef>
#include <mutex>

#include "render/ringbuffer_spmc.hpp"

namespace zx4::render {

struct RenderBookkeeping;

// The lock over one block's ring records (its bound and parked rings, and the
// publication fields of those rings). The records hold it, and so does every
// ring published in the block: a ring's owner may release the ring from any
// thread, and must find out which block it was published in without racing
// the records' own teardown, so it takes the lock through the ring, which
// keeps it alive after the records have gone.
struct RingRetirementLock {
  std::mutex mutex;
};

// Stores `ring` into `field` (release), a field of the block or of the
// records, and returns the ring it replaced.
RingBufferSPMC* exchangeRingPointer(RenderBookkeeping* bookkeeping, std::atomic<RingBufferSPMC*>& field,
                                    RingBufferSPMC* ring);

// Whether the caller frees the ring now or it was parked, to be freed once
// no callback can still be writing it.
enum class RingRelease : std::uint8_t { freeNow, parked };
RingRelease deferRingRelease(RingBufferSPMC* ring);

// Frees the parked rings whose grace has passed; returns how many remain.
std::size_t reclaimParkedRings(RenderBookkeeping* bookkeeping);

// The records are going away and no callback runs: free what is parked and
// forget the rest (their owners free them later without asking the block).
void releaseRingsOf(RenderBookkeeping* bookkeeping);

// Frees the ring now, unconditionally.
void ringbuffer_free(RingBufferSPMC* ring);

}  // namespace zx4::render
