#pragma once
// Where the bus list is published after every bus edit; the buses family
// implements it (api/buses/bus_messages.hpp): it builds the state message and
// hands it to the state hub, which pushes it to every live client.

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "buses/bus.hpp"
#include "buses/bus_slots.hpp"

namespace zx4 {

class BusBroadcaster {
 public:
  virtual ~BusBroadcaster() = default;
  // Every bus in store order, monitoring-session buses included, with the
  // slots as they are after the render core was brought up to date.
  virtual boost::asio::awaitable<void> broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) = 0;
};

}  // namespace zx4
