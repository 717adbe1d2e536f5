/*
 * The three doubles take a reference to an event list, so a test that gives them the same list can
 * check the order of calls across the engine, the broadcaster and the sessions in one vector. A
 * sync reads the buses from the store and rebuilds the slot map that busSlots hands out, so a bus
 * added to the store has no slot until the next sync. The builders at the end give buses, sends
 * and consumers a fresh random id on each call.
 */
#pragma once
// Doubles for the bus service suites: an engine that records its render
// actions and places buses in slots the way a full sync does, a broadcaster
// and a session registry that record what they are told, and a bus store in
// a temporary HOME.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus_broadcaster.hpp"
#include "buses/bus_engine.hpp"
#include "buses/bus_session_registry.hpp"
#include "buses/bus_store.hpp"
#include "settings/store_test_support.hpp"

namespace zx4::BusTests {

using Events = std::vector<std::string>;

// The cast drops the fraction, so -6.5f reads "-6". An absent value reads "-", which keeps it
// apart from a gain of 0.
inline std::string text(std::optional<float> value) { return value ? std::to_string(static_cast<int>(*value)) : "-"; }
inline std::string text(std::optional<bool> value) { return value ? (*value ? "true" : "false") : "-"; }

class RecordingBusEngine final : public BusEngine {
 public:
  // The list is held by reference and must outlive the engine. The store is shared, so a sync sees
  // whatever the test has put into it by then.
  RecordingBusEngine(Events& events, std::shared_ptr<BusStore> store) : events_(events), store_(std::move(store)) {}

  // Like the real sync: buses keep their slot, new ones take the lowest free.
  boost::asio::awaitable<void> syncBusesToRenderState() override {
    events_.push_back("sync");
    BusSlotMap kept;
    for (const Bus& bus : store_->all()) {
      if (const auto found = slots_.find(bus.id); found != slots_.end()) kept.insert(*found);
    }
    // Runs only after the kept slots are known, otherwise a new bus could take a slot that a bus
    // later in the store still holds. Buses gone from the store were not copied, which frees their
    // slots.
    for (const Bus& bus : store_->all()) {
      if (kept.contains(bus.id)) continue;
      // Counts up past the taken slots: with 0 and 2 kept, the first new bus gets 1 and the next
      // gets 3.
      std::uint16_t slot = 0;
      while (std::any_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.second == slot; })) ++slot;
      kept.emplace(bus.id, slot);
    }
    slots_ = std::move(kept);
    co_return;
  }
  boost::asio::awaitable<void> hotUpdateBusMaster(UUID, std::optional<float> gain, std::optional<bool> mute) override {
    events_.push_back("hotMaster " + text(gain) + " " + text(mute));
    co_return;
  }
  boost::asio::awaitable<void> hotUpdateBusSource(UUID, BusSource source) override {
    events_.push_back("hotSource " + std::to_string(source.trackId));
    lastSource = source;
    co_return;
  }
  BusSlotMap busSlots() const override { return slots_; }

  // Empty until the first hotUpdateBusSource. The event carries only the track id, so gain, pan
  // and the other fields of a send are checked here.
  std::optional<BusSource> lastSource;

 private:
  Events& events_;
  std::shared_ptr<BusStore> store_;
  BusSlotMap slots_;
};

class RecordingBroadcaster final : public BusBroadcaster {
 public:
  explicit RecordingBroadcaster(Events& events) : events_(events) {}

  boost::asio::awaitable<void> broadcastBuses(std::vector<Bus> buses, BusSlotMap slots) override {
    events_.push_back("broadcast");
    lastBuses = std::move(buses);
    lastSlots = std::move(slots);
    co_return;
  }

  std::vector<Bus> lastBuses;
  BusSlotMap lastSlots;

 private:
  Events& events_;
};

class RecordingSessions final : public BusSessionRegistry {
 public:
  explicit RecordingSessions(Events& events) : events_(events) {}

  boost::asio::awaitable<void> rename(UUID sessionId, std::string name) override {
    events_.push_back("renameSession " + sessionId.text() + " " + name);
    co_return;
  }
  boost::asio::awaitable<void> remove(UUID sessionId) override {
    events_.push_back("removeSession " + sessionId.text());
    co_return;
  }

 private:
  Events& events_;
};

inline Bus plainBus(std::string name, bool isProtected = false) {
  Bus bus;
  bus.id = UUID::random();
  bus.name = std::move(name);
  bus.isProtected = isProtected;
  return bus;
}

inline BusSource sendOf(std::uint16_t trackId) {
  BusSource source;
  source.id = UUID::random();
  source.trackId = trackId;
  return source;
}

inline Consumer hwOutConsumer(std::vector<UUID> labels = {}, std::uint8_t busChannel = 0) {
  return {UUID::random(), "Out", ConsumerType::hwOut, true, HWOutConfig{std::move(labels), busChannel}};
}

inline Consumer browserConsumer(std::string clientId = "") {
  return {UUID::random(), "Browser", ConsumerType::websocketPcm, true, WebSocketPcmConfig{std::move(clientId)}};
}

}  // namespace zx4::BusTests
