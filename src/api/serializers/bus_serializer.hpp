#pragma once
// The JSON text of mix buses, their sends and their consumers, answered by
// the bus routes and pushed by the state hub's bus broadcast. Compact, keys
// in a fixed order; the consumer configuration is the API form, never the
// stored form of "buses.json".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus.hpp"

namespace zx4::JSONSerializer {

std::string serializeBusSource(const BusSource& source);
std::string serializeConsumerConfig(const ConsumerConfig& config);
std::string serializeConsumer(const Consumer& consumer);
// Eight members always; "color", "slot" and "sessionId" follow only when
// they have a value.
std::string serializeBus(const Bus& bus, std::optional<std::uint16_t> slot = std::nullopt);
// {"buses":[...],"count":N}; each bus with the slot the map holds for it.
std::string serializeBuses(const std::vector<Bus>& buses, const std::map<UUID, std::uint16_t>& slots);

}  // namespace zx4::JSONSerializer
