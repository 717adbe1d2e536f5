/*
 * Compares stamps with the block's callback counter to decide reuse, and retries bus edits that
 * waited.
 */
#include "render/render_grace.hpp"

#include "render/bus_slots.hpp"
#include "render/render_state.hpp"
#include "render/ring_retirement.hpp"

namespace zx4::render {

std::uint64_t RenderState_retireStamp(const RenderState* state) {
  // With the count at 7 the stamp is 9: a callback already running ends at 8, and one more must
  // follow.
  return state->callbackCount.load(std::memory_order_acquire) + 2;
}

bool RenderState_isReusable(const RenderState* state, std::uint64_t stamp) {
  // With no callbacks the counter stands still, so a stamp might never be reached.
  if (!state->outputUnitRunning.load(std::memory_order_acquire)) return true;
  return state->callbackCount.load(std::memory_order_acquire) >= stamp;
}

void RenderState_setOutputUnitRunning(RenderState* state, bool running) {
  state->outputUnitRunning.store(running, std::memory_order_release);
}

std::uint32_t RenderState_publishPendingEdits(RenderBookkeeping* bookkeeping) {
  std::uint32_t waiting = 0;
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    waiting += Bus_publishPending(bookkeeping, slot);
  }
  // Rings still parked after this are not in the returned count.
  reclaimParkedRings(bookkeeping);
  return waiting;
}

}  // namespace zx4::render
