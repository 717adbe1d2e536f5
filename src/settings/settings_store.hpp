#pragma once
// The tracks across restarts, in "settings.json". Files of the first format
// (0-based track ids) are upgraded once to the current one. Keeps no copy:
// every load reads the file and every save rewrites it.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "settings/json_store.hpp"
#include "settings/persisted_track.hpp"
#include "settings/settings_store_error.hpp"

namespace zx4 {

class SettingsStore {
 public:
  // No path: "settings.json" in the state directory. No file work here.
  explicit SettingsStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                         std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  // The stored tracks in file order; an empty list when there is no file.
  boost::asio::awaitable<std::vector<PersistedTrack>> loadTracks();
  // Writes version 2 and the tracks in the given order.
  boost::asio::awaitable<void> saveTracks(std::vector<PersistedTrack> tracks);

  const std::filesystem::path& storagePath() const { return store_.filePath(); }

 private:
  boost::asio::awaitable<void> write(const std::vector<PersistedTrack>& tracks);

  JSONStore<SettingsFile> store_;
};

}  // namespace zx4
