#pragma once
// The wanted device configuration across restarts. Keeps no copy: every load
// reads the file, every save writes it. Loading never fails: a missing or
// unreadable file gives the default configuration.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "settings/audio_config.hpp"
#include "settings/json_store.hpp"
#include "settings/settings_store_error.hpp"

namespace zx4 {

class AudioConfigStore {
 public:
  // No path: "audio-config.json" in the state directory. No file work here.
  explicit AudioConfigStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath = {},
                            std::shared_ptr<StoreFileIO> io = systemStoreFileIO());

  boost::asio::awaitable<AudioConfig> load();
  // Raises SettingsStoreError when the file cannot be written.
  boost::asio::awaitable<void> save(AudioConfig config);

  const std::filesystem::path& storagePath() const { return store_.filePath(); }

 private:
  JSONStore<AudioConfigFile> store_;
};

}  // namespace zx4
