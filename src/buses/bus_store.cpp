// Loading, migrating and saving the bus file, and the start-up guarantees of
// the monitor bus.

#include "buses/bus_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "buses/bus_json.hpp"
#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr std::string_view kMonitorName = "Monitor";

// Version 1 counted tracks from 0. A track id without a 16-bit successor
// fails the file (which is then moved aside) instead of wrapping to 0.
BusesFile decodeMigratable(const nlohmann::json& document) {
  BusesFile file = decodeBusesFile(document);
  // The ids of an older file are only checked here. loadFile() adds the 1 later, going by the
  // version that stays in the record.
  if (file.version >= 2) return file;
  for (const auto& bus : file.buses) {
    for (const auto& source : bus.sources) {
      if (source.trackId == std::numeric_limits<std::uint16_t>::max()) {
        throw JSONDecodeError("trackId 65535 of a version " + std::to_string(file.version) +
                              " file has no 1-based successor");
      }
    }
  }
  return file;
}

// Canonical comparison, so a name counts as the monitor's even when its characters are encoded in
// another equivalent Unicode form.
bool isMonitorName(const std::string& name) { return UnicodeText::canonicallyEqual(name, kMonitorName); }

Bus defaultMonitorBus() {
  Bus bus;
  bus.id = UUID::random();
  bus.name = std::string(kMonitorName);
  bus.color = "#7db46c";
  bus.channelCount = 2;
  bus.isProtected = true;
  return bus;
}

Consumer browserConsumer() {
  return {UUID::random(), "Browser", ConsumerType::websocketPcm, true, WebSocketPcmConfig{""}};
}

}  // namespace

BusStore::BusStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                   std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("buses.json")), BusesFile{kCurrentVersion, {}}, decodeMigratable,
             encodeBusesFile, std::move(io)) {}

// The turn is taken here and not in loadFile(), because reload() already holds it when it runs
// that same step.
boost::asio::awaitable<void> BusStore::load() {
  const auto turn = co_await changes_.enter();
  co_await loadFile();
}

boost::asio::awaitable<void> BusStore::loadFile() {
  JSONStore<BusesFile>::Loaded loaded;
  try {
    loaded = co_await store_.read();
  } catch (const std::exception& error) {
    throw BusStoreError::ioError(std::string("Failed to load buses: ") + error.what());
  }
  // Reached only after a successful read, so a file that cannot be read leaves the list untouched.
  buses_ = std::move(loaded.record.buses);
  const auto fileVersion = loaded.record.version;
  const std::string version = std::to_string(fileVersion);
  const auto& log = Log::settings();
  if (fileVersion < 2) {
    log.info("Migrating buses v" + version + " \u2192 v2 (trackId 1-based)");
    for (auto& bus : buses_) {
      // Track 0 becomes 1 and 65534 becomes 65535. The increment cannot wrap, since
      // decodeMigratable() has already refused 65535.
      for (auto& source : bus.sources) ++source.trackId;
    }
  }
  // A version 1 file passes through both steps, a version 2 file only through this one. The save
  // stamps version 3, which keeps the next load from raising the track ids a second time. If it
  // fails, the file keeps its old version and the next load migrates it from the start.
  if (fileVersion <= 2) {
    log.info("Migrating buses v" + version + " \u2192 v3 (protected field)");
    co_await save();  // on failure the migrated list stays: it is what the file holds
    log.info("Bus migration complete: " + std::to_string(buses_.size()) + " buses migrated to v3");
  } else if (!loaded.fromFile) {
    co_await save();
  }
  log.info("Loaded " + std::to_string(buses_.size()) + " buses from " + store_.filePath().string());
}

// The same steps as the start (file, then the monitor guarantees), on a
// list that still holds the live monitoring sessions' buses, which the file
// never holds. Any failure puts the whole list back as it was.
boost::asio::awaitable<void> BusStore::reload() {
  const auto turn = co_await changes_.enter();
  std::vector<Bus> previous = buses_;
  std::vector<Bus> sessionBuses;
  // Set aside before loadFile() replaces the whole list, as save() leaves these buses out of the
  // file and they could not be read back.
  std::copy_if(buses_.begin(), buses_.end(), std::back_inserter(sessionBuses),
               [](const Bus& bus) { return bus.sessionId.has_value(); });
  try {
    co_await loadFile();
    co_await protectMonitor();
    co_await makeMonitorListenable();
  } catch (...) {
    // commit() undoes only the step that failed. This goes back further, to the list before the
    // file was read, session buses included.
    buses_ = std::move(previous);
    throw;
  }
  // Appended after the file's buses, so a session bus can change its place in the list.
  buses_.insert(buses_.end(), sessionBuses.begin(), sessionBuses.end());
}

boost::asio::awaitable<void> BusStore::ensureProtectedMonitorExists() {
  const auto turn = co_await changes_.enter();
  co_await protectMonitor();
}

boost::asio::awaitable<void> BusStore::protectMonitor() {
  // One protected bus under any name is enough; a bus named Monitor is then not promoted as well.
  if (std::any_of(buses_.begin(), buses_.end(), [](const Bus& bus) { return bus.isProtected; })) co_return;
  auto previous = buses_;
  const auto named = std::find_if(buses_.begin(), buses_.end(), [](const Bus& bus) { return isMonitorName(bus.name); });
  if (named != buses_.end()) {
    // Promotion changes only the flag, so the bus keeps its id, sends and consumers.
    named->isProtected = true;
    co_await commit(std::move(previous));
    Log::settings().info("Promoted existing Monitor bus to protected");
    co_return;
  }
  buses_.push_back(defaultMonitorBus());
  co_await commit(std::move(previous));
  Log::settings().info("Created default Monitor bus (protected)");
}

boost::asio::awaitable<void> BusStore::ensureMonitorIsListenable() {
  const auto turn = co_await changes_.enter();
  co_await makeMonitorListenable();
}

boost::asio::awaitable<void> BusStore::makeMonitorListenable() {
  // A copy of the bus, so the `consumers` reference below points into the copy. The edit itself
  // has to go through indexOf() to reach the live list.
  const auto monitor = monitorBus();
  if (!monitor) co_return;
  const auto& consumers = monitor->consumers;
  if (std::any_of(consumers.begin(), consumers.end(),
                  [](const Consumer& consumer) { return consumer.type == ConsumerType::websocketPcm; })) {
    co_return;
  }
  auto previous = buses_;
  buses_[indexOf(monitor->id)].consumers.push_back(browserConsumer());
  co_await commit(std::move(previous));
  Log::settings().info("Monitor bus made listenable: browser stream consumer added", {{"busName", monitor->name}});
}

// The name wins over the protection: with a protected bus "Main" listed first and an unprotected
// "Monitor" after it, "Monitor" is returned. The result is a copy, and empty when neither kind of
// bus exists.
std::optional<Bus> BusStore::monitorBus() const {
  auto found = std::find_if(buses_.begin(), buses_.end(), [](const Bus& bus) { return isMonitorName(bus.name); });
  if (found == buses_.end()) {
    found = std::find_if(buses_.begin(), buses_.end(), [](const Bus& bus) { return bus.isProtected; });
  }
  if (found == buses_.end()) return std::nullopt;
  return *found;
}

boost::asio::awaitable<void> BusStore::save() {
  // The record is a separate filtered copy built before the await, so the write does not depend on
  // the live list.
  BusesFile file{kCurrentVersion, {}};
  std::copy_if(buses_.begin(), buses_.end(), std::back_inserter(file.buses),
               [](const Bus& bus) { return !bus.sessionId; });
  try {
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw BusStoreError::ioError(std::string("Failed to save buses: ") + error.what());
  }
  Log::settings().debug("Saved " + std::to_string(file.buses.size()) + " buses to " + store_.filePath().string());
}

// The caller edits `buses_` first and passes the list as it was before. Readers do not take the
// turn, so they can see the edit while its save is still running. The caller must hold the turn,
// or putting `previous` back would also wipe out another operation's change.
boost::asio::awaitable<void> BusStore::commit(std::vector<Bus> previous) {
  try {
    co_await save();
  } catch (...) {
    buses_ = std::move(previous);
    throw;
  }
}

}  // namespace zx4
