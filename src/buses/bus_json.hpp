#pragma once
// The JSON form of the bus records inside "buses.json". Reading is strict:
// every listed key must be present with the right type except "color",
// "sessionId", "protected" and the hardware-output settings, and any failure
// fails the whole document.

#include <nlohmann/json_fwd.hpp>

#include "buses/bus.hpp"
#include "settings/json_node.hpp"

namespace zx4 {

BusSource decodeBusSource(const nlohmann::json& value);
Consumer decodeConsumer(const nlohmann::json& value);
Bus decodeBus(const nlohmann::json& value);
BusesFile decodeBusesFile(const nlohmann::json& document);

JSONNode encodeBusSource(const BusSource& source);
JSONNode encodeConsumer(const Consumer& consumer);
JSONNode encodeBus(const Bus& bus);
JSONNode encodeBusesFile(const BusesFile& file);

}  // namespace zx4
