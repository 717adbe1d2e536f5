#include "render/ring_retirement.hpp"

#include <algorithm>
#include <mutex>

#include "render/render_bookkeeping.hpp"
#include "render/render_grace.hpp"
#include "render/render_state.hpp"

namespace zx4::render {
namespace {

void forget(std::vector<RingBufferSPMC*>& list, RingBufferSPMC* ring) {
  list.erase(std::remove(list.begin(), list.end(), ring), list.end());
}

// Under the block's lock, and under the lock of the block the ring was
// published in before, when that is another.
void bind(RenderBookkeeping* bookkeeping, RingBufferSPMC* ring) {
  if (ring->publishedIn != bookkeeping) {
    if (ring->publishedIn != nullptr) forget(ring->publishedIn->boundRings, ring);
    ring->publishedIn = bookkeeping;
    ring->retirementLock = bookkeeping->ringRetirement;
    bookkeeping->boundRings.push_back(ring);
  }
  ++ring->publishCount;
}

void unbind(RenderBookkeeping* bookkeeping, RingBufferSPMC* ring) {
  if (ring->publishCount > 0) --ring->publishCount;
  ring->releasableAt = RenderState_retireStamp(bookkeeping->state);
}

bool releasable(RingBufferSPMC* ring) {
  return ring->publishCount == 0 && RenderState_isReusable(ring->publishedIn->state, ring->releasableAt);
}

RingBufferSPMC* exchangeLocked(RenderBookkeeping* bookkeeping, std::atomic<RingBufferSPMC*>& field,
                               RingBufferSPMC* ring) {
  RingBufferSPMC* previous = field.load(std::memory_order_relaxed);
  if (previous == ring) return previous;
  if (ring != nullptr) bind(bookkeeping, ring);
  field.store(ring, std::memory_order_release);
  if (previous != nullptr) unbind(bookkeeping, previous);
  return previous;
}

}  // namespace

RingBufferSPMC* exchangeRingPointer(RenderBookkeeping* bookkeeping, std::atomic<RingBufferSPMC*>& field,
                                    RingBufferSPMC* ring) {
  const std::shared_ptr<RingRetirementLock>& own = bookkeeping->ringRetirement;
  // A ring moving from another block changes that block's list too. The
  // ring's lock is not read concurrently with this: only a publication
  // changes it, and a ring is not destroyed while it is being published.
  const std::shared_ptr<RingRetirementLock> earlier = ring != nullptr ? ring->retirementLock : nullptr;
  if (earlier != nullptr && earlier != own) {
    std::scoped_lock guard(own->mutex, earlier->mutex);
    return exchangeLocked(bookkeeping, field, ring);
  }
  std::lock_guard guard(own->mutex);
  return exchangeLocked(bookkeeping, field, ring);
}

RingRelease deferRingRelease(RingBufferSPMC* ring) {
  // Held here as well, so the lock outlives the guard when the caller frees
  // the ring (and with it possibly the lock's last other holder).
  const std::shared_ptr<RingRetirementLock> lock = ring->retirementLock;
  if (lock == nullptr) return RingRelease::freeNow;  // never published
  std::lock_guard guard(lock->mutex);
  RenderBookkeeping* bookkeeping = ring->publishedIn;
  if (bookkeeping == nullptr) return RingRelease::freeNow;
  if (releasable(ring)) {
    forget(bookkeeping->boundRings, ring);
    forget(bookkeeping->parkedRings, ring);
    return RingRelease::freeNow;
  }
  auto& parked = bookkeeping->parkedRings;
  if (std::find(parked.begin(), parked.end(), ring) == parked.end()) parked.push_back(ring);
  return RingRelease::parked;
}

std::size_t reclaimParkedRings(RenderBookkeeping* bookkeeping) {
  std::lock_guard guard(bookkeeping->ringRetirement->mutex);
  auto& parked = bookkeeping->parkedRings;
  for (auto it = parked.begin(); it != parked.end();) {
    RingBufferSPMC* ring = *it;
    if (!releasable(ring)) {
      ++it;
      continue;
    }
    forget(bookkeeping->boundRings, ring);
    it = parked.erase(it);
    ringbuffer_free(ring);
  }
  return parked.size();
}

void releaseRingsOf(RenderBookkeeping* bookkeeping) {
  std::lock_guard guard(bookkeeping->ringRetirement->mutex);
  for (RingBufferSPMC* ring : bookkeeping->parkedRings) {
    forget(bookkeeping->boundRings, ring);
    ringbuffer_free(ring);
  }
  bookkeeping->parkedRings.clear();
  // Each keeps the lock, which its owner takes when it destroys the ring.
  for (RingBufferSPMC* ring : bookkeeping->boundRings) {
    ring->publishedIn = nullptr;
    ring->publishCount = 0;
  }
  bookkeeping->boundRings.clear();
}

}  // namespace zx4::render
