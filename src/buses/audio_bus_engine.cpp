#include "buses/audio_bus_engine.hpp"

#include "buses/hot_bus_updates.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

boost::asio::awaitable<void> AudioBusEngine::syncBusesToRenderState() {
  co_await engine_->syncBusesToRenderState();
}

boost::asio::awaitable<void> AudioBusEngine::hotUpdateBusMaster(Uuid busId, std::optional<float> masterGain,
                                                                std::optional<bool> masterMute) {
  zx4::hotUpdateBusMaster(engine_->renderState().bookkeeping(), engine_->busSlots().slotsByBus(), busId, masterGain,
                          masterMute);
  co_return;
}

boost::asio::awaitable<void> AudioBusEngine::hotUpdateBusSource(Uuid busId, BusSource source) {
  zx4::hotUpdateBusSource(engine_->renderState().bookkeeping(), engine_->busSlots().slotsByBus(), busId, source);
  co_return;
}

BusSlotMap AudioBusEngine::busSlots() const { return engine_->busSlots().slotsByBus(); }

}  // namespace zx4
