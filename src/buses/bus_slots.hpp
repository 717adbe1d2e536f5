#pragma once
// The render slot (0-255) of every bus that the last full synchronisation
// placed; a bus missing from the map has none.

#include <cstdint>
#include <map>

#include "common/uuid.hpp"

namespace zx4 {

using BusSlotMap = std::map<UUID, std::uint16_t>;

}  // namespace zx4
