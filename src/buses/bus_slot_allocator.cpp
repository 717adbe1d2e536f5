/*
 * Gives a bus the lowest free slot and lets it keep that slot until release() or releaseAll()
 * frees it. The map and the occupied set must change together: slotOf() reads only the map and
 * smallestFreeSlot() only the set, so a change to one alone would leak a slot or give it out
 * twice.
 */
#include "buses/bus_slot_allocator.hpp"

namespace zx4 {

std::optional<std::uint16_t> BusSlotAllocator::slotOf(const UUID& bus) const {
  const auto found = slotsByBus_.find(bus);
  if (found == slotsByBus_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint16_t> BusSlotAllocator::smallestFreeSlot() const {
  for (std::uint32_t slot = 0; slot < capacity_; ++slot) {
    // With slots 0 and 2 taken this returns 1, so gaps are refilled first.
    if (!occupied_.contains(static_cast<std::uint16_t>(slot))) {
      return static_cast<std::uint16_t>(slot);
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> BusSlotAllocator::assign(const UUID& bus) {
  if (const auto slot = slotOf(bus)) return slot;
  const auto slot = smallestFreeSlot();
  if (!slot) return std::nullopt;
  slotsByBus_[bus] = *slot;
  occupied_.insert(*slot);
  return slot;
}

void BusSlotAllocator::release(const UUID& bus) {
  const auto found = slotsByBus_.find(bus);
  if (found == slotsByBus_.end()) return;
  occupied_.erase(found->second);
  slotsByBus_.erase(found);
}

std::vector<std::uint16_t> BusSlotAllocator::releaseAll(const std::set<UUID>& keep) {
  // An ordered set, because the map is walked in bus id order, not slot order.
  std::set<std::uint16_t> released;
  for (auto entry = slotsByBus_.begin(); entry != slotsByBus_.end();) {
    if (keep.contains(entry->first)) {
      ++entry;
      continue;
    }
    released.insert(entry->second);
    occupied_.erase(entry->second);
    entry = slotsByBus_.erase(entry);
  }
  return {released.begin(), released.end()};
}

}  // namespace zx4
