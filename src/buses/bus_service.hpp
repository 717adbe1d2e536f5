#pragma once
// The one way buses, their sends and their consumers are edited once the
// process runs. Every edit goes the same road: the protected-bus rules, the
// write through the bus store, the monitoring session's rename or removal,
// the cheapest sufficient render action (nothing, a hot update of one slot,
// or one full synchronisation, whatever the number of changes), and the
// broadcast of the whole bus list with the slots as they are after it.
//
// Runs on the control strand and keeps no state of its own: the list lives
// in the store, the slots in the engine, and nothing is cached between
// operations. Each await lets another operation run, so two overlapping
// edits of one bus end with the later write. A refusal (the service's or
// the store's) comes before anything is written; once the store has taken
// an edit, the rest of the road always runs.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "buses/bus.hpp"
#include "buses/bus_broadcaster.hpp"
#include "buses/bus_change.hpp"
#include "buses/bus_engine.hpp"
#include "buses/bus_session_registry.hpp"
#include "buses/bus_slots.hpp"

namespace zx4 {

class BusStore;

class BusService {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  // A bus with the render slot it has, if any.
  struct PlacedBus {
    Bus bus;
    std::optional<std::uint16_t> slot;
    friend bool operator==(const PlacedBus&, const PlacedBus&) = default;
  };

  // No session registry: no monitoring sessions to keep in step.
  BusService(std::shared_ptr<BusStore> store, std::shared_ptr<BusEngine> engine,
             std::shared_ptr<BusBroadcaster> broadcaster,
             std::shared_ptr<BusSessionRegistry> sessionRegistry);

  // ---- Reading (bus_service_queries.cpp); nothing is broadcast.
  std::pair<std::vector<Bus>, BusSlotMap> allBuses() const;
  std::optional<PlacedBus> bus(const UUID& id) const;
  std::optional<std::uint16_t> slot(const UUID& busId) const;
  BusSlotMap slots() const;
  std::optional<std::vector<BusSource>> sources(const UUID& busId) const;
  std::optional<BusSource> source(const UUID& sourceId, const UUID& busId) const;
  std::optional<std::vector<Consumer>> consumers(const UUID& busId) const;
  // The store's file: "buses.json" in the state directory unless the store
  // was given another path.
  const std::filesystem::path& storagePath() const;

  // ---- Editing. Each throws BusServiceError or the store's BusStoreError.
  // A new bus with unity master gain, no sends and no consumers.
  Awaitable<PlacedBus> createBus(std::string name, std::uint8_t channelCount, std::optional<std::string> color);
  Awaitable<PlacedBus> updateBus(UUID id, std::vector<BusChange> changes);
  Awaitable<void> deleteBus(UUID id);
  // Deletes a bus and ends its monitoring session: the session sweeper's
  // action when a session expires.
  Awaitable<void> reapBus(UUID id);
  // Reads the file again (buses kept only in memory are gone after it);
  // returns the number of buses.
  Awaitable<std::size_t> reload();
  Awaitable<void> addSource(BusSource source, UUID busId);
  Awaitable<BusSource> updateSource(UUID sourceId, UUID busId, std::vector<BusSourceChange> changes);
  Awaitable<void> removeSource(UUID sourceId, UUID busId);
  Awaitable<void> addConsumer(Consumer consumer, UUID busId);
  Awaitable<void> removeConsumer(UUID consumerId, UUID busId);
  // A full synchronisation and a broadcast after an edit made directly on
  // the store (a monitoring session adding its bus).
  Awaitable<void> announceExternalBusMutation();

 private:
  struct HotMaster {
    UUID busId;
    std::optional<float> masterGain;
    std::optional<bool> masterMute;
  };
  struct HotSource {
    UUID busId;
    BusSource source;
  };
  using HotAction = std::variant<std::monostate, HotMaster, HotSource>;

  std::optional<Bus> findBus(const UUID& id) const;
  // The render action, then the broadcast; returns the list broadcast. The
  // hot action runs only for a hot effect.
  Awaitable<std::vector<Bus>> pushAndBroadcast(SyncEffect effect, HotAction hot = {});
  Awaitable<void> runHotAction(const HotAction& hot);

  std::shared_ptr<BusStore> store_;
  std::shared_ptr<BusEngine> engine_;
  std::shared_ptr<BusBroadcaster> broadcaster_;
  std::shared_ptr<BusSessionRegistry> sessionRegistry_;
};

}  // namespace zx4
