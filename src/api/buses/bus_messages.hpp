#pragma once
// The buses family's live state: the bus list after every bus edit, and
// the bus service's broadcaster, which builds that message and hands it to
// the state hub.

#include <memory>
#include <string>
#include <vector>

#include "api/live/state_hub.hpp"
#include "buses/bus.hpp"
#include "buses/bus_broadcaster.hpp"
#include "buses/bus_slots.hpp"

namespace zx4 {

// {"type":"state","buses":[...]}
std::string busesStateMessage(const std::vector<Bus>& buses, const BusSlotMap& slots);

class BusStateBroadcaster final : public BusBroadcaster {
 public:
  explicit BusStateBroadcaster(std::shared_ptr<StateHub> hub) : hub_(std::move(hub)) {}
  asio::awaitable<void> broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) override;

 private:
  std::shared_ptr<StateHub> hub_;
};

}  // namespace zx4
