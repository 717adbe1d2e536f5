#pragma once
// What the bus service needs of the engine: the full synchronisation of the
// stored buses into the render core, the two hot updates of one bus slot,
// and the slot each bus was given. None of them fails. AudioBusEngine
// provides it over the real engine; keeping it this small lets the service
// be tested without audio hardware.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "buses/bus.hpp"
#include "buses/bus_slots.hpp"

namespace zx4 {

class BusEngine {
 public:
  virtual ~BusEngine() = default;
  virtual boost::asio::awaitable<void> syncBusesToRenderState() = 0;
  // An absent value leaves that setting as it is.
  virtual boost::asio::awaitable<void> hotUpdateBusMaster(UUID busId, std::optional<float> masterGain,
                                                          std::optional<bool> masterMute) = 0;
  // `source` is the whole send as stored.
  virtual boost::asio::awaitable<void> hotUpdateBusSource(UUID busId, BusSource source) = 0;
  virtual BusSlotMap busSlots() const = 0;
};

}  // namespace zx4
