#pragma once
// Which bus owns which of the render core's bus slots. Assignments outlive
// engine stops and starts: a bus keeps its slot for as long as it exists, so
// a full sync rebuilds every bus in the slot it had.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/uuid.hpp"

namespace zx4 {

class BusSlotAllocator {
 public:
  explicit BusSlotAllocator(std::uint32_t capacity = 256) : capacity_(capacity) {}

  std::uint32_t capacity() const { return capacity_; }
  const std::map<UUID, std::uint16_t>& slotsByBus() const { return slotsByBus_; }
  const std::set<std::uint16_t>& occupied() const { return occupied_; }
  std::optional<std::uint16_t> slotOf(const UUID& bus) const;

  // The lowest slot no bus holds; none when every slot is taken.
  std::optional<std::uint16_t> smallestFreeSlot() const;
  // Gives `bus` its slot (the one it has, else the lowest free one); none
  // when every slot is taken.
  std::optional<std::uint16_t> assign(const UUID& bus);
  // Frees the slot of `bus`, if it has one.
  void release(const UUID& bus);
  // Frees every bus not in `keep`; returns the freed slots in ascending order.
  std::vector<std::uint16_t> releaseAll(const std::set<UUID>& keep);

 private:
  std::uint32_t capacity_;
  std::map<UUID, std::uint16_t> slotsByBus_;
  std::set<std::uint16_t> occupied_;
};

}  // namespace zx4
