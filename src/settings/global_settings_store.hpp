#pragma once
// The global settings across restarts. Keeps no copy (the engine holds the
// working one). Loading never fails: a missing file gives the defaults, an
// unreadable one the defaults with a warning.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "settings/global_settings.hpp"
#include "settings/json_store.hpp"
#include "settings/settings_store_error.hpp"

namespace zx4 {

class GlobalSettingsStore {
 public:
  // No path: "global-settings.json" in the state directory. No file work here.
  explicit GlobalSettingsStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                               std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  boost::asio::awaitable<GlobalSettings> load();
  // Raises SettingsStoreError when the file cannot be written.
  boost::asio::awaitable<void> save(GlobalSettings settings);

  const std::filesystem::path& storagePath() const { return store_.filePath(); }

 private:
  JSONStore<GlobalSettingsFile> store_;
};

}  // namespace zx4
