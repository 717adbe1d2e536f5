#pragma once
// The locations registry and the stored location convention, in memory and
// in "locations.json". An actor on the control strand: reads are immediate;
// changes are checked, written to the file on the blocking pool, and only
// then kept in memory, one change at a time, so a change whose save fails
// leaves memory as it was and memory never holds what the file does not.
// The file itself is kept safe by JSONFile (atomic replacement, an
// undecodable file moved aside before anything may write its name).
// It broadcasts nothing: announcing changes is the caller's business.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/runtime/blocking_pool.hpp"
#include "naming/location.hpp"
#include "naming/location_convention.hpp"
#include "naming/location_store_error.hpp"
#include "naming/locations_file.hpp"
#include "common/runtime/serial_gate.hpp"
#include "settings/json_store.hpp"
#include "settings/store_file_io.hpp"

namespace zx4 {

class LocationStore {
 public:
  // Without a path the file is "locations.json" in the state directory.
  // Nothing is read until load().
  explicit LocationStore(BlockingPool& blocking,
                         std::optional<std::filesystem::path> filePath = std::nullopt,
                         std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  std::vector<Location> all() const;       // location order
  std::vector<Location> topLevel() const;  // location order
  std::vector<LocationTree> tree() const;
  std::vector<Location> children(const UUID& id) const;  // direct children, location order
  std::optional<Location> get(const UUID& id) const;
  const LocationConvention& convention() const { return storedConvention_; }
  const std::filesystem::path& storagePath() const { return file_.filePath(); }

  // Looks at the convention a load is about to keep, right before the
  // registry in memory is replaced (and before a missing file is written);
  // throwing refuses the load and leaves the registry as it was.
  using ConventionCheck = std::function<void(const LocationConvention&)>;

  // Every change fails with LocationStoreError, or with what `check` throws.
  boost::asio::awaitable<void> load(ConventionCheck check = {});
  boost::asio::awaitable<void> reload() { return load(); }
  boost::asio::awaitable<void> setConvention(LocationConvention convention);
  boost::asio::awaitable<void> add(Location location);
  boost::asio::awaitable<void> update(Location changed);
  boost::asio::awaitable<void> remove(UUID id, bool cascade);

 private:
  // The file's registry, or none when there is no file; throws ioError.
  boost::asio::awaitable<std::optional<LocationsFile>> readFile();
  // Writes the registry as it would be after a change; throws ioError.
  boost::asio::awaitable<void> save(const std::vector<Location>& locations,
                                    const LocationConvention& convention);
  // Runs `check` on the defaults just written; when it refuses, writes the
  // registry held in memory back and throws the refusal on.
  boost::asio::awaitable<void> checkAfterWritingDefaults(const ConventionCheck& check,
                                                         const LocationConvention& written);
  // Throws duplicatePath when a sibling of `candidate` (other than the node
  // being replaced) has the same name.
  void checkUniqueName(const Location& candidate, const std::optional<UUID>& replacing) const;

  BlockingPool& blocking_;
  // Used only on the blocking pool, by one change at a time (the gate).
  JSONFile file_;
  std::vector<Location> locations_;
  LocationConvention storedConvention_ = LocationConvention::defaultConvention();
  SerialGate gate_;
};

}  // namespace zx4
