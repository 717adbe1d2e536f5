#pragma once
// The one persistent owner of the bus list. Keeps every bus in memory and
// mirrors those without a session id into "buses.json" (version 3), after
// migrating older files. At start it guarantees a protected "Monitor" bus
// with a browser-stream consumer. Runs on the control strand; the file is
// written on the blocking pool, one change at a time, and a failed save puts
// the list back as it was.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "buses/bus.hpp"
#include "buses/bus_store_error.hpp"
#include "settings/json_store.hpp"

namespace zx4 {

class BusStore {
 public:
  static constexpr std::int64_t kCurrentVersion = 3;

  // No path: "buses.json" in the state directory. No file work here.
  explicit BusStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                    std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  // Replaces the list with the file's buses, migrating and rewriting older
  // versions; a missing file is written empty.
  boost::asio::awaitable<void> load();
  // What the start does (load, then the two monitor guarantees) while the
  // process runs: the buses of live monitoring sessions stay, and a failure
  // leaves the list as it was.
  boost::asio::awaitable<void> reload();
  // Start-up guarantees, called once after load() in this order.
  boost::asio::awaitable<void> ensureProtectedMonitorExists();
  boost::asio::awaitable<void> ensureMonitorIsListenable();

  // The first bus named "Monitor", else the first protected bus.
  std::optional<Bus> monitorBus() const;
  // Every bus, session buses included, in list order.
  std::vector<Bus> all() const { return buses_; }
  std::optional<Bus> get(const UUID& id) const;
  std::optional<std::vector<BusSource>> getSources(const UUID& busId) const;
  std::optional<std::vector<Consumer>> getConsumers(const UUID& busId) const;

  boost::asio::awaitable<void> add(Bus bus);
  boost::asio::awaitable<void> update(Bus bus);
  boost::asio::awaitable<void> remove(UUID id);
  boost::asio::awaitable<void> addSource(BusSource source, UUID busId);
  boost::asio::awaitable<void> updateSource(BusSource source, UUID busId);
  boost::asio::awaitable<void> removeSource(UUID sourceId, UUID busId);
  boost::asio::awaitable<void> addConsumer(Consumer consumer, UUID busId);
  boost::asio::awaitable<void> removeConsumer(UUID consumerId, UUID busId);
  // Removes every hardware-output consumer (the output device changed).
  boost::asio::awaitable<void> clearAllHwConsumers();

  const std::filesystem::path& storagePath() const { return store_.filePath(); }

 private:
  std::vector<Bus>::const_iterator find(const UUID& id) const;
  std::size_t indexOf(const UUID& busId) const;  // or notFound
  // The steps of load() and the two guarantees, for a caller that holds
  // the turn.
  boost::asio::awaitable<void> loadFile();
  boost::asio::awaitable<void> protectMonitor();
  boost::asio::awaitable<void> makeMonitorListenable();
  boost::asio::awaitable<void> save();
  // Saves, or puts `previous` back and raises the save's error.
  boost::asio::awaitable<void> commit(std::vector<Bus> previous);

  std::vector<Bus> buses_;
  JSONStore<BusesFile> store_;
  // Held by each load and change from its first look at the list to the
  // end of its save, so that a failed save puts back only its own change.
  SerialGate changes_;
};

}  // namespace zx4
