/*
 * Forwards every bus call to the shared BusSync. The full sync is awaited there, while the hot
 * updates are plain calls that work on its render bookkeeping and on the slot map of its
 * allocator.
 */
#include "buses/audio_bus_engine.hpp"

#include "buses/bus_sync.hpp"
#include "buses/hot_bus_updates.hpp"

namespace zx4 {

boost::asio::awaitable<void> AudioBusEngine::syncBusesToRenderState() {
  co_await sync_->syncBusesToRenderState();
}

boost::asio::awaitable<void> AudioBusEngine::hotUpdateBusMaster(UUID busId, std::optional<float> masterGain,
                                                                std::optional<bool> masterMute) {
  zx4::hotUpdateBusMaster(sync_->renderState().bookkeeping(), sync_->busSlots().slotsByBus(), busId, masterGain,
                          masterMute);
  // Nothing is awaited here; this statement is what makes the function a coroutine, so the update
  // runs when the result is awaited, not at the call.
  co_return;
}

boost::asio::awaitable<void> AudioBusEngine::hotUpdateBusSource(UUID busId, BusSource source) {
  zx4::hotUpdateBusSource(sync_->renderState().bookkeeping(), sync_->busSlots().slotsByBus(), busId, source);
  co_return;
}

BusSlotMap AudioBusEngine::busSlots() const { return sync_->busSlots().slotsByBus(); }

}  // namespace zx4
