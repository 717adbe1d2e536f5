#pragma once
// The real engine as the bus service sees it: its full bus synchronisation,
// the hot updates over its render state and its slot allocator's map.

#include <memory>

#include "buses/bus_engine.hpp"

namespace zx4 {

class AudioEngine;

class AudioBusEngine final : public BusEngine {
 public:
  explicit AudioBusEngine(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  boost::asio::awaitable<void> syncBusesToRenderState() override;
  boost::asio::awaitable<void> hotUpdateBusMaster(Uuid busId, std::optional<float> masterGain,
                                                  std::optional<bool> masterMute) override;
  boost::asio::awaitable<void> hotUpdateBusSource(Uuid busId, BusSource source) override;
  BusSlotMap busSlots() const override;

 private:
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace zx4
