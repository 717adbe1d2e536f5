/*
 * Holds the locations and the convention in memory and mirrors both in one JSON file. A change
 * enters the gate, makes the checks it needs, saves the new state on the blocking pool and
 * replaces the memory only after the save has succeeded, so a failed save leaves the registry in
 * memory as it was. The gate pass is held across the awaits, which keeps changes and loads from
 * interleaving. The read methods take no pass: during a save they still see the state before it.
 */
#include "naming/location_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"
#include "naming/location_tree.hpp"
#include "settings/json_read.hpp"

namespace zx4 {

namespace asio = boost::asio;

namespace {

// Two absent parent ids compare equal, so top-level locations count as siblings of one another.
bool sameParent(const Location& a, const Location& b) { return a.parentId == b.parentId; }

}  // namespace

LocationStore::LocationStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                             std::shared_ptr<StoreFileIO> io)
    : blocking_(blocking),
      file_(filePath ? std::move(*filePath) : stateFilePath("locations.json"), std::move(io)) {}

std::vector<Location> LocationStore::all() const { return inLocationOrder(locations_); }

std::vector<Location> LocationStore::topLevel() const {
  std::vector<Location> top;
  for (const auto& location : locations_) {
    if (!location.parentId) top.push_back(location);
  }
  return inLocationOrder(std::move(top));
}

std::vector<LocationTree> LocationStore::tree() const { return buildTree(locations_); }

std::vector<Location> LocationStore::children(const UUID& id) const {
  return childrenOf(locations_, id);
}

// Hands out a copy, since a pointer into locations_ would dangle once a later change replaces the
// vector.
std::optional<Location> LocationStore::get(const UUID& id) const {
  const Location* found = findLocation(locations_, id);
  if (found == nullptr) return std::nullopt;
  return *found;
}

asio::awaitable<std::optional<LocationsFile>> LocationStore::readFile() {
  try {
    // The work captures by reference only: the frame outlives the await.
    co_return co_await blocking_.run([&file = file_] {
      // Stays empty when read() hands over no document, which load() takes as a first start.
      std::optional<LocationsFile> stored;
      file.read([&](const nlohmann::json& document) { stored = decodeLocationsFile(document); });
      return stored;
    });
  } catch (const JSONDecodeError& error) {
    // JSONFile has already moved the file aside, or refuses writes over it.
    throw LocationStoreError::ioError("Failed to load locations: " + file_.filePath().string() +
                                      " could not be decoded: " + error.what());
  } catch (const std::exception& error) {
    throw LocationStoreError::ioError(std::string("Failed to load locations: ") + error.what());
  }
}

asio::awaitable<void> LocationStore::load(ConventionCheck check) {
  const auto pass = co_await gate_.enter();
  auto stored = co_await readFile();
  if (!stored) {
    // A first start leaves a file that holds the defaults.
    stored.emplace();
    // Checked before the write as well, so a refusal at this point leaves no new file behind.
    if (check) check(stored->convention);
    try {
      co_await save(stored->locations, stored->convention);
    } catch (const LocationStoreError& error) {
      throw LocationStoreError::ioError(std::string("Failed to load locations: ") + error.what());
    }
    // Looked at again: the engine may have changed while the file was written.
    if (check) co_await checkAfterWritingDefaults(check, stored->convention);
  } else if (check) {
    check(stored->convention);
  }
  // The checks and the file work are done by now, and nothing is awaited between the last check
  // and these two moves, so the check's verdict still holds when the registry changes.
  locations_ = std::move(stored->locations);
  storedConvention_ = std::move(stored->convention);
  Log::settings().info("Loaded " + std::to_string(locations_.size()) + " locations from " +
                       file_.filePath().string());
}

// A refusal after the defaults were written puts the registry held in
// memory back in the file, so that file and memory still agree.
asio::awaitable<void> LocationStore::checkAfterWritingDefaults(const ConventionCheck& check,
                                                               const LocationConvention& written) {
  std::exception_ptr refusal;
  try {
    check(written);
    co_return;
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the refusal is kept here and the
    // write-back starts after the handler has ended.
    refusal = std::current_exception();
  }
  try {
    co_await save(locations_, storedConvention_);
  } catch (const std::exception& error) {
    Log::settings().error("Could not write the locations back after a refused load",
                          {{"error", error.what()}});
  }
  // The caller gets the original refusal even when the write-back failed, which is only logged.
  std::rethrow_exception(refusal);
}

asio::awaitable<void> LocationStore::save(const std::vector<Location>& locations,
                                          const LocationConvention& convention) {
  // Encoded before the hand-over, so the pool thread works on this text and never reads
  // locations_. The lambda can capture by reference because this frame waits for the work to end.
  // The callers already hold the gate pass; save() takes none.
  const auto text = encodeLocationsFile(LocationsFile{1, convention, locations});
  try {
    co_await blocking_.run([&file = file_, &text] { file.write(text); });
  } catch (const std::exception& error) {
    throw LocationStoreError::ioError(std::string("Failed to save locations: ") + error.what());
  }
  Log::settings().debug("Saved " + std::to_string(locations.size()) + " locations to " +
                        file_.filePath().string());
}

asio::awaitable<void> LocationStore::setConvention(LocationConvention convention) {
  const auto pass = co_await gate_.enter();
  co_await save(locations_, convention);
  storedConvention_ = std::move(convention);
  Log::settings().info("Location convention set", {{"convention", storedConvention_.pattern()}});
}

void LocationStore::checkUniqueName(const Location& candidate,
                                    const std::optional<UUID>& replacing) const {
  for (const auto& location : locations_) {
    // In an update, replacing is the node's own id, so the node does not clash with its old entry;
    // add() passes nullopt, which equals no id.
    if (location.id == replacing || !sameParent(location, candidate)) continue;
    if (!UnicodeText::canonicallyEqual(location.name, candidate.name)) continue;
    if (!candidate.parentId) throw LocationStoreError::duplicatePath(candidate.name);
    // A second "Room 1" under "Site A" is reported as "Site A/Room 1"; at top level the name alone
    // is the path.
    const auto parentPath = namePath(locations_, *candidate.parentId).value_or("");
    throw LocationStoreError::duplicatePath(parentPath + "/" + candidate.name);
  }
}

asio::awaitable<void> LocationStore::add(Location location) {
  const auto pass = co_await gate_.enter();
  if (location.parentId && findLocation(locations_, *location.parentId) == nullptr) {
    throw LocationStoreError::invalidParent(*location.parentId);
  }
  checkUniqueName(location, std::nullopt);
  auto changed = locations_;
  changed.push_back(location);
  co_await save(changed, storedConvention_);
  locations_ = std::move(changed);
  Log::settings().info("Added location: " + location.name + " (code: " + location.code + ")");
}

asio::awaitable<void> LocationStore::update(Location changed) {
  const auto pass = co_await gate_.enter();
  const auto position = std::find_if(locations_.begin(), locations_.end(),
                                     [&](const Location& l) { return l.id == changed.id; });
  if (position == locations_.end()) throw LocationStoreError::notFound(changed.id);
  if (changed.parentId && findLocation(locations_, *changed.parentId) == nullptr) {
    throw LocationStoreError::invalidParent(*changed.parentId);
  }
  const bool parentChanged = changed.parentId != position->parentId;
  // A loop of parent links would make name paths and cascade deletions
  // endless.
  if (parentChanged && changed.parentId &&
      isSelfOrDescendant(locations_, changed.id, *changed.parentId)) {
    // With Room under Site, giving Site the parent Room would link Site to Room and back again.
    throw LocationStoreError::cyclicParent(changed.id, *changed.parentId);
  }
  // An edit that keeps name and parent, such as a new code, skips this check, so it goes through
  // even if the loaded file already held two siblings of that name.
  if (parentChanged || changed.name != position->name) checkUniqueName(changed, changed.id);

  auto updated = locations_;
  // position points into locations_, so its offset is what finds the same node in the copy.
  updated[static_cast<std::size_t>(position - locations_.begin())] = changed;
  co_await save(updated, storedConvention_);
  locations_ = std::move(updated);
  Log::settings().info("Updated location: " + changed.name);
}

// Children first, each child's whole subtree before the next child, and
// the whole cascade in one save: it is kept, or nothing is.
asio::awaitable<void> LocationStore::remove(UUID id, bool cascade) {
  const auto pass = co_await gate_.enter();
  if (findLocation(locations_, id) == nullptr) throw LocationStoreError::notFound(id);
  const auto removed = subtreeChildrenFirst(locations_, id);
  // The list includes the node itself, so a size of 1 means no children; a node with two childless
  // children gives 3 and needs cascade.
  if (removed.size() > 1 && !cascade) throw LocationStoreError::cannotDeleteWithChildren(id);

  // The set serves the lookup made for each location, while the vector keeps the children-first
  // order for the log lines.
  const std::unordered_set<UUID> removedIds(removed.begin(), removed.end());
  auto remaining = locations_;
  std::erase_if(remaining, [&](const Location& location) { return removedIds.contains(location.id); });
  co_await save(remaining, storedConvention_);
  locations_ = std::move(remaining);
  for (const auto& removedId : removed) Log::settings().info("Deleted location: " + removedId.text());
}

}  // namespace zx4
