/*
 * Builds the bus list's state message and gives the hub a closure to build it with, rather than
 * finished text.
 */
#include "api/buses/bus_messages.hpp"

#include "api/live/state_messages.hpp"
#include "api/serializers/bus_serializer.hpp"

namespace zx4 {

std::string busesStateMessage(const std::vector<Bus>& buses, const BusSlotMap& slots) {
  return stateMessage("buses", JSONSerializer::serializeBuses(buses, slots));
}

// A long bus list is written off the strand.
asio::awaitable<void> BusStateBroadcaster::broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) {
  // The closure owns both values, so building the text elsewhere shares nothing with the strand.
  auto build = [buses = std::move(buses), slots = std::move(slots)] { return busesStateMessage(buses, slots); };
  co_await hub_->broadcastBuiltOffStrand(std::move(build));
}

}  // namespace zx4
