// The bus service's reads: straight from the store's current list and the
// engine's slot map.

#include <algorithm>

#include "buses/bus_service.hpp"
#include "buses/bus_store.hpp"

namespace zx4 {

BusService::BusService(std::shared_ptr<BusStore> store, std::shared_ptr<BusEngine> engine,
                       std::shared_ptr<BusBroadcaster> broadcaster,
                       std::shared_ptr<BusSessionRegistry> sessionRegistry)
    : store_(std::move(store)),
      engine_(std::move(engine)),
      broadcaster_(std::move(broadcaster)),
      sessionRegistry_(std::move(sessionRegistry)) {}

std::optional<Bus> BusService::findBus(const UUID& id) const { return store_->get(id); }

// Both halves are read with no await between them, so on the control strand no edit can slip in
// and split the list from its slots. A bus the engine has not placed is in the list but not in the
// map.
std::pair<std::vector<Bus>, BusSlotMap> BusService::allBuses() const {
  return {store_->all(), engine_->busSlots()};
}

// An unknown id gives no result at all, while a known bus without a slot is returned with `slot`
// empty.
std::optional<BusService::PlacedBus> BusService::bus(const UUID& id) const {
  auto found = findBus(id);
  if (!found) return std::nullopt;
  return PlacedBus{std::move(*found), slot(id)};
}

std::optional<std::uint16_t> BusService::slot(const UUID& busId) const {
  // The map is held in a local so that the iterator found below stays valid until its slot is
  // read.
  const BusSlotMap slots = engine_->busSlots();
  const auto found = slots.find(busId);
  if (found == slots.end()) return std::nullopt;
  return found->second;
}

BusSlotMap BusService::slots() const { return engine_->busSlots(); }

std::optional<std::vector<BusSource>> BusService::sources(const UUID& busId) const {
  return store_->getSources(busId);
}

// An unknown bus and an unknown send both give an empty result, so a caller that must tell them
// apart has to ask sources() first.
std::optional<BusSource> BusService::source(const UUID& sourceId, const UUID& busId) const {
  const auto sources = store_->getSources(busId);
  if (!sources) return std::nullopt;
  const auto found = std::find_if(sources->begin(), sources->end(),
                                  [&](const BusSource& source) { return source.id == sourceId; });
  if (found == sources->end()) return std::nullopt;
  return *found;
}

std::optional<std::vector<Consumer>> BusService::consumers(const UUID& busId) const {
  return store_->getConsumers(busId);
}

const std::filesystem::path& BusService::storagePath() const { return store_->storagePath(); }

}  // namespace zx4
