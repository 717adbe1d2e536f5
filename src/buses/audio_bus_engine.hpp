#pragma once
// The real engine as the bus service sees it, through its bus
// synchronisation part: the full sync, the hot updates over the render state
// it holds and its slot allocator's map.

#include <memory>

#include "buses/bus_engine.hpp"

namespace zx4 {

class BusSync;

class AudioBusEngine final : public BusEngine {
 public:
  // `sync` keeps the engine that holds it alive (AudioEngine::busSync()).
  explicit AudioBusEngine(std::shared_ptr<BusSync> sync) : sync_(std::move(sync)) {}

  boost::asio::awaitable<void> syncBusesToRenderState() override;
  boost::asio::awaitable<void> hotUpdateBusMaster(UUID busId, std::optional<float> masterGain,
                                                  std::optional<bool> masterMute) override;
  boost::asio::awaitable<void> hotUpdateBusSource(UUID busId, BusSource source) override;
  BusSlotMap busSlots() const override;

 private:
  std::shared_ptr<BusSync> sync_;
};

}  // namespace zx4
