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
void bind(RenderState* state, RingBufferSPMC* ring) {
  if (ring->publishedIn != state) {
    if (ring->publishedIn != nullptr) forget(ring->publishedIn->bookkeeping->boundRings, ring);
    ring->publishedIn = state;
    ring->retirementLock = state->bookkeeping->ringRetirement;
    state->bookkeeping->boundRings.push_back(ring);
  }
  ++ring->publishCount;
}

void unbind(RenderState* state, RingBufferSPMC* ring) {
  if (ring->publishCount > 0) --ring->publishCount;
  ring->releasableAt = RenderState_retireStamp(state);
}

bool releasable(RingBufferSPMC* ring) {
  return ring->publishCount == 0 && RenderState_isReusable(ring->publishedIn, ring->releasableAt);
}

RingBufferSPMC* exchangeLocked(RenderState* state, std::atomic<RingBufferSPMC*>& field,
                               RingBufferSPMC* ring) {
  RingBufferSPMC* previous = field.load(std::memory_order_relaxed);
  if (previous == ring) return previous;
  if (ring != nullptr) bind(state, ring);
  field.store(ring, std::memory_order_release);
  if (previous != nullptr) unbind(state, previous);
  return previous;
}

}  // namespace

RingBufferSPMC* exchangeRingPointer(RenderState* state, std::atomic<RingBufferSPMC*>& field,
                                    RingBufferSPMC* ring) {
  const std::shared_ptr<RingRetirementLock>& own = state->bookkeeping->ringRetirement;
  // A ring moving from another block changes that block's list too. The
  // ring's lock is not read concurrently with this: only a publication
  // changes it, and a ring is not destroyed while it is being published.
  const std::shared_ptr<RingRetirementLock> earlier = ring != nullptr ? ring->retirementLock : nullptr;
  if (earlier != nullptr && earlier != own) {
    std::scoped_lock guard(own->mutex, earlier->mutex);
    return exchangeLocked(state, field, ring);
  }
  std::lock_guard guard(own->mutex);
  return exchangeLocked(state, field, ring);
}

RingRelease deferRingRelease(RingBufferSPMC* ring) {
  // Held here as well, so the lock outlives the guard when the caller frees
  // the ring (and with it possibly the lock's last other holder).
  const std::shared_ptr<RingRetirementLock> lock = ring->retirementLock;
  if (lock == nullptr) return RingRelease::freeNow;  // never published
  std::lock_guard guard(lock->mutex);
  RenderState* state = ring->publishedIn;
  if (state == nullptr) return RingRelease::freeNow;
  if (releasable(ring)) {
    forget(state->bookkeeping->boundRings, ring);
    forget(state->bookkeeping->parkedRings, ring);
    return RingRelease::freeNow;
  }
  if (std::find(state->bookkeeping->parkedRings.begin(), state->bookkeeping->parkedRings.end(), ring) ==
      state->bookkeeping->parkedRings.end()) {
    state->bookkeeping->parkedRings.push_back(ring);
  }
  return RingRelease::parked;
}

std::size_t reclaimParkedRings(RenderState* state) {
  std::lock_guard guard(state->bookkeeping->ringRetirement->mutex);
  auto& parked = state->bookkeeping->parkedRings;
  for (auto it = parked.begin(); it != parked.end();) {
    RingBufferSPMC* ring = *it;
    if (!releasable(ring)) {
      ++it;
      continue;
    }
    forget(state->bookkeeping->boundRings, ring);
    it = parked.erase(it);
    ringbuffer_free(ring);
  }
  return parked.size();
}

void releaseRingsOf(RenderState* state) {
  if (state->bookkeeping == nullptr) return;  // never initialised: nothing was published
  std::lock_guard guard(state->bookkeeping->ringRetirement->mutex);
  for (RingBufferSPMC* ring : state->bookkeeping->parkedRings) {
    forget(state->bookkeeping->boundRings, ring);
    ringbuffer_free(ring);
  }
  state->bookkeeping->parkedRings.clear();
  // Each keeps the lock, which its owner takes when it destroys the ring.
  for (RingBufferSPMC* ring : state->bookkeeping->boundRings) {
    ring->publishedIn = nullptr;
    ring->publishCount = 0;
  }
  state->bookkeeping->boundRings.clear();
}

}  // namespace zx4::render
