// The reading and editing operations of the bus store. Checks come first and
// change nothing when they fail; every change is saved at once. Edits are
// held to what the render core can carry (tracks 1-256, 16 consumers,
// finite gains and pans), and the monitor bus keeps its protection.

#include <algorithm>
#include <cmath>

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"

namespace zx4 {
namespace {

// Two names that look alike but are encoded differently, such as an accented letter as one code
// point or as a letter plus a combining mark, count as the same name.
bool sameName(const std::string& a, const std::string& b) { return UnicodeText::canonicallyEqual(a, b); }

template <typename Item>
auto findById(std::vector<Item>& items, const UUID& id) {
  // Returns an iterator into the caller's own vector, so it can be used to edit or erase, but only
  // until that vector changes.
  return std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
}

void requireFinite(float value, const char* field) {
  // Refuses NaN and both infinities; how large a finite value may be is not checked.
  if (!std::isfinite(value)) throw BusStoreError::notFinite(field);
}

void requireTrackInRange(std::uint16_t trackId) {
  // The type reaches 65535, so both ends need a check: 0 and 257 are refused, 1 and 256 pass.
  if (trackId < 1 || trackId > BusLimits::maxTrackId) throw BusStoreError::trackOutOfRange(trackId);
}

void requireFiniteLevels(const BusSource& source) {
  requireFinite(source.gain, "gain");
  requireFinite(source.pan, "pan");
}

// Another send of the bus already carries the track.
bool trackTaken(const std::vector<BusSource>& sources, const BusSource& source) {
  // The send's own entry is skipped, as the list still holds its old state during an update.
  // Moving a send from track 3 to 5 fails only if a different send has 5.
  return std::any_of(sources.begin(), sources.end(), [&](const BusSource& other) {
    return other.id != source.id && other.trackId == source.trackId;
  });
}

}  // namespace

std::vector<Bus>::const_iterator BusStore::find(const UUID& id) const {
  return std::find_if(buses_.begin(), buses_.end(), [&](const Bus& bus) { return bus.id == id; });
}

// Throws for an unknown bus, so callers can use the result unchecked. An index stays usable across
// the await of a save, because the caller's turn keeps other changes from moving the buses.
std::size_t BusStore::indexOf(const UUID& busId) const {
  const auto found = find(busId);
  if (found == buses_.end()) throw BusStoreError::notFound(busId);
  return static_cast<std::size_t>(found - buses_.begin());
}

std::optional<Bus> BusStore::get(const UUID& id) const {
  const auto found = find(id);
  if (found == buses_.end()) return std::nullopt;
  return *found;
}

// An empty result means the bus is unknown; a bus without sends gives an empty vector.
std::optional<std::vector<BusSource>> BusStore::getSources(const UUID& busId) const {
  const auto found = find(busId);
  if (found == buses_.end()) return std::nullopt;
  return found->sources;
}

std::optional<std::vector<Consumer>> BusStore::getConsumers(const UUID& busId) const {
  const auto found = find(busId);
  if (found == buses_.end()) return std::nullopt;
  return found->consumers;
}

boost::asio::awaitable<void> BusStore::add(Bus bus) {
  // The turn comes before the check. Of two overlapping adds with the same name, the second waits
  // and then finds the first one's bus in the list.
  const auto turn = co_await changes_.enter();
  // Session buses are in the list too, so their names are also taken, though the file never holds
  // them.
  if (std::any_of(buses_.begin(), buses_.end(), [&](const Bus& other) { return sameName(other.name, bus.name); })) {
    throw BusStoreError::duplicateName(bus.name);
  }
  auto previous = buses_;
  buses_.push_back(bus);
  co_await commit(std::move(previous));
  Log::settings().info("Added bus: " + bus.name);
  co_return;
}

boost::asio::awaitable<void> BusStore::update(Bus bus) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(bus.id);
  // Protection can be switched on here but not off. The error carries the stored name, because the
  // request may hold a new one.
  if (buses_[index].isProtected && !bus.isProtected) throw BusStoreError::unprotectProtectedBus(buses_[index].name);
  requireFinite(bus.masterGain, "masterGain");
  // The search for duplicates runs only when the name really changes, so a bus that already shares
  // its name, say from an edited file, can still have its other fields updated.
  if (!sameName(buses_[index].name, bus.name) &&
      std::any_of(buses_.begin(), buses_.end(),
                  [&](const Bus& other) { return other.id != bus.id && sameName(other.name, bus.name); })) {
    throw BusStoreError::duplicateName(bus.name);
  }
  auto previous = buses_;
  // Replaces the whole bus, sends and consumers included, so the caller must pass a complete bus;
  // whatever it leaves out is lost.
  buses_[index] = bus;
  co_await commit(std::move(previous));
  Log::settings().info("Updated bus: " + bus.name);
  co_return;
}

boost::asio::awaitable<void> BusStore::remove(UUID id) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(id);
  // Copied now because the erase below destroys the bus, and the log line still needs its name.
  const std::string name = buses_[index].name;
  auto previous = buses_;
  buses_.erase(buses_.begin() + static_cast<std::ptrdiff_t>(index));
  co_await commit(std::move(previous));
  Log::settings().info("Deleted bus: " + name);
  co_return;
}

boost::asio::awaitable<void> BusStore::addSource(BusSource source, UUID busId) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(busId);
  requireTrackInRange(source.trackId);
  requireFiniteLevels(source);
  const auto& sources = buses_[index].sources;
  // Every send is compared, even one with the same id, so adding a send again on its own track is
  // refused. trackTaken() would let that pass.
  if (std::any_of(sources.begin(), sources.end(),
                  [&](const BusSource& other) { return other.trackId == source.trackId; })) {
    throw BusStoreError::trackAlreadyInBus(source.trackId, buses_[index].name);
  }
  auto previous = buses_;
  buses_[index].sources.push_back(source);
  co_await commit(std::move(previous));
  Log::settings().info("Added source " + std::to_string(source.trackId) + " to bus " + buses_[index].name);
  co_return;
}

boost::asio::awaitable<void> BusStore::updateSource(BusSource source, UUID busId) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(busId);
  // Copied before the checks, but a throw below only drops the copy: the live list is not touched
  // until the send is overwritten.
  auto previous = buses_;
  auto& sources = buses_[index].sources;
  const auto found = findById(sources, source.id);
  if (found == sources.end()) throw BusStoreError::sourceNotFound(busId, source.id);
  requireFiniteLevels(source);
  // A send read from an older file keeps its track id as long as it is not
  // changed.
  if (source.trackId != found->trackId) {
    // A stored track id of 300 therefore survives a change of gain, while moving that send to 301
    // is refused.
    requireTrackInRange(source.trackId);
    if (trackTaken(sources, source)) throw BusStoreError::trackAlreadyInBus(source.trackId, buses_[index].name);
  }
  *found = source;
  co_await commit(std::move(previous));
  Log::settings().debug("Updated source " + source.id.text() + " in bus " + buses_[index].name);
  co_return;
}

boost::asio::awaitable<void> BusStore::removeSource(UUID sourceId, UUID busId) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(busId);
  auto previous = buses_;
  auto& sources = buses_[index].sources;
  const auto found = findById(sources, sourceId);
  if (found == sources.end()) throw BusStoreError::sourceNotFound(busId, sourceId);
  sources.erase(found);
  // The iterator is dead after the erase, so from here on only the index and the ids are used.
  co_await commit(std::move(previous));
  Log::settings().info("Removed source " + sourceId.text() + " from bus " + buses_[index].name);
  co_return;
}

boost::asio::awaitable<void> BusStore::addConsumer(Consumer consumer, UUID busId) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(busId);
  const auto& consumers = buses_[index].consumers;
  // Checked before the limit, so sending an existing consumer again to a full bus reports the
  // duplicate and not the full bus.
  if (std::any_of(consumers.begin(), consumers.end(), [&](const Consumer& other) { return other.id == consumer.id; })) {
    throw BusStoreError::duplicateConsumer(consumer.id, buses_[index].name);
  }
  // With a limit of 16, a bus holding 15 consumers accepts one more and a bus holding 16 refuses.
  if (consumers.size() >= BusLimits::maxConsumers) {
    throw BusStoreError::tooManyConsumers(buses_[index].name, BusLimits::maxConsumers);
  }
  auto previous = buses_;
  buses_[index].consumers.push_back(consumer);
  co_await commit(std::move(previous));
  Log::settings().info("Added consumer " + consumer.name + " to bus " + buses_[index].name);
  co_return;
}

boost::asio::awaitable<void> BusStore::removeConsumer(UUID consumerId, UUID busId) {
  const auto turn = co_await changes_.enter();
  const std::size_t index = indexOf(busId);
  auto previous = buses_;
  auto& consumers = buses_[index].consumers;
  const auto found = findById(consumers, consumerId);
  if (found == consumers.end()) throw BusStoreError::consumerNotFound(busId, consumerId);
  // Copied before the erase destroys the consumer, for the log line after the save.
  const std::string name = found->name;
  consumers.erase(found);
  co_await commit(std::move(previous));
  Log::settings().info("Removed consumer " + name + " from bus " + buses_[index].name);
  co_return;
}

boost::asio::awaitable<void> BusStore::clearAllHwConsumers() {
  const auto turn = co_await changes_.enter();
  auto previous = buses_;
  std::size_t removed = 0;
  for (auto& bus : buses_) {
    // All buses are edited before the single commit below, so a failed save gives every bus its
    // hardware outputs back at once.
    removed += std::erase_if(bus.consumers, [](const Consumer& consumer) { return consumer.type == ConsumerType::hwOut; });
  }
  // Nothing matched, so the list is unchanged and the file is not rewritten.
  if (removed == 0) co_return;
  co_await commit(std::move(previous));
  Log::settings().info("Cleared all HW consumers from buses (device change)");
}

}  // namespace zx4
