#include "render/ring_retirement.hpp"

#include <algorithm>
#include <mutex>

#include "render/render_grace.hpp"
#include "render/render_state.hpp"

namespace zx4::render {
namespace {

// One lock for every block: a ring's owner may release it from any thread,
// and must find out which block it was published in without racing the
// block's own teardown.
std::mutex& retirementLock() {
  static std::mutex lock;
  return lock;
}

void forget(std::vector<RingBufferSPMC*>& list, RingBufferSPMC* ring) {
  list.erase(std::remove(list.begin(), list.end(), ring), list.end());
}

void bind(RenderState* state, RingBufferSPMC* ring) {
  if (ring->publishedIn != state) {
    if (ring->publishedIn != nullptr) forget(ring->publishedIn->boundRings, ring);
    ring->publishedIn = state;
    state->boundRings.push_back(ring);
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

}  // namespace

RingBufferSPMC* exchangeRingPointer(RenderState* state, std::atomic<RingBufferSPMC*>& field,
                                    RingBufferSPMC* ring) {
  std::lock_guard guard(retirementLock());
  RingBufferSPMC* previous = field.load(std::memory_order_relaxed);
  if (previous == ring) return previous;
  if (ring != nullptr) bind(state, ring);
  field.store(ring, std::memory_order_release);
  if (previous != nullptr) unbind(state, previous);
  return previous;
}

bool deferRingRelease(RingBufferSPMC* ring) {
  std::lock_guard guard(retirementLock());
  RenderState* state = ring->publishedIn;
  if (state == nullptr) return false;
  if (releasable(ring)) {
    forget(state->boundRings, ring);
    forget(state->parkedRings, ring);
    return false;
  }
  if (std::find(state->parkedRings.begin(), state->parkedRings.end(), ring) ==
      state->parkedRings.end()) {
    state->parkedRings.push_back(ring);
  }
  return true;
}

std::size_t reclaimParkedRings(RenderState* state) {
  std::lock_guard guard(retirementLock());
  auto& parked = state->parkedRings;
  for (auto it = parked.begin(); it != parked.end();) {
    RingBufferSPMC* ring = *it;
    if (!releasable(ring)) {
      ++it;
      continue;
    }
    forget(state->boundRings, ring);
    it = parked.erase(it);
    ringbuffer_free(ring);
  }
  return parked.size();
}

void releaseRingsOf(RenderState* state) {
  std::lock_guard guard(retirementLock());
  for (RingBufferSPMC* ring : state->parkedRings) {
    forget(state->boundRings, ring);
    ringbuffer_free(ring);
  }
  state->parkedRings.clear();
  for (RingBufferSPMC* ring : state->boundRings) {
    ring->publishedIn = nullptr;
    ring->publishCount = 0;
  }
  state->boundRings.clear();
}

}  // namespace zx4::render
