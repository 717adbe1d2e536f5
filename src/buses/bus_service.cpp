// The bus service's edits, each in the fixed order: rules, store, sessions,
// render action, broadcast.

#include "buses/bus_service.hpp"

#include <algorithm>
#include <cmath>

#include "buses/bus_service_error.hpp"
#include "buses/bus_store.hpp"

namespace zx4 {
namespace {

// Refuses NaN and both infinities, and names the field in the error.
void requireFinite(float value, const char* field) {
  if (!std::isfinite(value)) throw BusStoreError::notFinite(field);
}

// Checked before the changes are applied: clamping would turn an infinite
// pan into a valid one.
void requireFinite(const std::vector<BusChange>& changes) {
  for (const auto& change : changes) {
    if (const auto* gain = std::get_if<BusChanges::MasterGain>(&change)) requireFinite(gain->value, "masterGain");
  }
}

// Gain and pan are the only floating-point changes of a send, so no other kind needs a look. The
// first bad value throws before anything is stored.
void requireFinite(const std::vector<BusSourceChange>& changes) {
  for (const auto& change : changes) {
    if (const auto* gain = std::get_if<BusSourceChanges::Gain>(&change)) requireFinite(gain->value, "gain");
    if (const auto* pan = std::get_if<BusSourceChanges::Pan>(&change)) requireFinite(pan->value, "pan");
  }
}

// Both conditions must hold for the same consumer: an unknown id or a hardware output gives false.
bool isBrowserStream(const Bus& bus, const UUID& consumerId) {
  return std::any_of(bus.consumers.begin(), bus.consumers.end(), [&](const Consumer& consumer) {
    return consumer.id == consumerId && consumer.type == ConsumerType::websocketPcm;
  });
}

}  // namespace

// The id is made here, so the caller learns it only from the result. A new bus needs the full
// sync, since a hot update only writes into a slot that a bus already has.
BusService::Awaitable<BusService::PlacedBus> BusService::createBus(std::string name, std::uint8_t channelCount,
                                                                   std::optional<std::string> color) {
  Bus bus;
  bus.id = UUID::random();
  bus.name = std::move(name);
  bus.color = std::move(color);
  bus.channelCount = channelCount;
  co_await store_->add(bus);
  co_await pushAndBroadcast(SyncEffect::full);
  // Asked for after the sync, so that the answer shows the slots as the sync left them.
  const auto placed = slot(bus.id);
  co_return PlacedBus{std::move(bus), placed};
}

// Works on a copy of the stored bus and writes it back whole. All the rules are checked before the
// store is touched, so a refused list changes nothing, not even through its valid members.
BusService::Awaitable<BusService::PlacedBus> BusService::updateBus(UUID id, std::vector<BusChange> changes) {
  const std::optional<Bus> current = findBus(id);
  if (!current) throw BusServiceError::busNotFound();
  // The stored flag decides, even when the same list clears it.
  const std::optional<std::string> newName = lastName(changes);
  // Sending a protected bus its present name is allowed, so a client may return the whole record
  // unchanged.
  if (current->isProtected && newName && *newName != current->name) {
    throw BusServiceError::renameProtectedBus(current->name);
  }
  requireFinite(changes);

  Bus updated = applied(*current, changes);
  co_await store_->update(updated);
  // A session's private bus shares its name with the session, so the registry follows the stored
  // name. This is skipped when the list has no name change or no registry is set.
  if (newName && updated.sessionId && sessionRegistry_) {
    co_await sessionRegistry_->rename(*updated.sessionId, updated.name);
  }
  // Gains of -3 and then -6 with no mute give -6 and an absent mute, which the engine leaves as it
  // is. The pair is used only if the combined effect is hot; a full sync takes the values from the
  // store.
  const HotMaster hot{id, lastMasterGain(changes), lastMasterMute(changes)};
  co_await pushAndBroadcast(combinedEffect(changes), hot);
  const auto placed = slot(id);
  co_return PlacedBus{std::move(updated), placed};
}

BusService::Awaitable<void> BusService::deleteBus(UUID id) {
  // An id without a bus is left to the store, which refuses it as not found.
  co_await reapBus(id);
}

BusService::Awaitable<void> BusService::reapBus(UUID id) {
  const std::optional<Bus> current = findBus(id);
  // The monitor bus cannot lose its flag, so no path may delete it.
  if (current && current->isProtected) throw BusServiceError::deleteProtectedBus(current->name);
  // Taken before the removal, because afterwards the store can no longer tell which session the
  // bus belonged to.
  const std::optional<UUID> sessionId = current ? current->sessionId : std::nullopt;
  co_await store_->remove(id);
  if (sessionId && sessionRegistry_) co_await sessionRegistry_->remove(*sessionId);
  co_await pushAndBroadcast(SyncEffect::full);
}

// The count is that of the list just broadcast, so the caller and the live clients are told the
// same.
BusService::Awaitable<std::size_t> BusService::reload() {
  co_await store_->reload();
  const std::vector<Bus> buses = co_await pushAndBroadcast(SyncEffect::full);
  co_return buses.size();
}

BusService::Awaitable<void> BusService::addSource(BusSource source, UUID busId) {
  co_await store_->addSource(std::move(source), busId);
  co_await pushAndBroadcast(SyncEffect::full);
}

// An unknown bus and an unknown send are both answered as a send that was not found.
BusService::Awaitable<BusSource> BusService::updateSource(UUID sourceId, UUID busId,
                                                         std::vector<BusSourceChange> changes) {
  const std::optional<BusSource> current = source(sourceId, busId);
  if (!current) throw BusServiceError::sourceNotFound();
  requireFinite(changes);

  BusSource updated = applied(*current, changes);
  co_await store_->updateSource(updated, busId);
  // Carries the whole send as stored, with the pan already clamped, and not just the changed
  // fields. It goes unused when the list also enables or disables the send, because that calls for
  // the full sync.
  const HotSource hot{busId, updated};
  co_await pushAndBroadcast(combinedEffect(changes), hot);
  co_return updated;
}

BusService::Awaitable<void> BusService::removeSource(UUID sourceId, UUID busId) {
  co_await store_->removeSource(sourceId, busId);
  co_await pushAndBroadcast(SyncEffect::full);
}

BusService::Awaitable<void> BusService::addConsumer(Consumer consumer, UUID busId) {
  co_await store_->addConsumer(std::move(consumer), busId);
  co_await pushAndBroadcast(SyncEffect::full);
}

// Only the browser stream of a protected bus is held back; its hardware outputs can be removed. An
// unknown bus passes this check and is left to the store.
BusService::Awaitable<void> BusService::removeConsumer(UUID consumerId, UUID busId) {
  const std::optional<Bus> current = findBus(busId);
  if (current && current->isProtected && isBrowserStream(*current, consumerId)) {
    throw BusServiceError::removeProtectedBusStream(current->name);
  }
  co_await store_->removeConsumer(consumerId, busId);
  co_await pushAndBroadcast(SyncEffect::full);
}

// For a caller that has already changed the stored buses itself. What changed is not known here,
// so the strongest effect is used.
BusService::Awaitable<void> BusService::announceExternalBusMutation() {
  co_await pushAndBroadcast(SyncEffect::full);
}

// At most one render action runs, but the broadcast happens even for none, since a new name or
// color still has to reach the clients. List and slots are read after the render action, so the
// message shows its outcome.
BusService::Awaitable<std::vector<Bus>> BusService::pushAndBroadcast(SyncEffect effect, HotAction hot) {
  if (effect == SyncEffect::full) co_await engine_->syncBusesToRenderState();
  if (effect == SyncEffect::hot) co_await runHotAction(hot);
  std::vector<Bus> buses = store_->all();
  BusSlotMap slots = engine_->busSlots();
  co_await broadcaster_->broadcastBuses(buses, std::move(slots));
  co_return buses;
}

// Does nothing if the action holds neither kind, so an edit rated hot must pass its action along.
BusService::Awaitable<void> BusService::runHotAction(const HotAction& hot) {
  if (const auto* master = std::get_if<HotMaster>(&hot)) {
    co_await engine_->hotUpdateBusMaster(master->busId, master->masterGain, master->masterMute);
  } else if (const auto* send = std::get_if<HotSource>(&hot)) {
    co_await engine_->hotUpdateBusSource(send->busId, send->source);
  }
}

}  // namespace zx4
