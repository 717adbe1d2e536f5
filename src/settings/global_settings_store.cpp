/*
 * Keeps the global settings in one JSON file through a JSONStore, which gets its path, default
 * record and codec at construction. The two directions treat failure differently: load() logs it
 * and falls back to defaults, while save() passes it on as an ioError, so the caller learns that
 * the settings were not kept.
 */
#include "settings/global_settings_store.hpp"

#include "common/logging/log.hpp"

namespace zx4 {

GlobalSettingsStore::GlobalSettingsStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                                         std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("global-settings.json")), GlobalSettingsFile{},
             decodeGlobalSettingsFile, encodeGlobalSettingsFile, std::move(io)) {}

boost::asio::awaitable<GlobalSettings> GlobalSettingsStore::load() {
  try {
    GlobalSettingsFile file = co_await store_.load();
    Log::settings().info("Loaded global settings from " + store_.filePath().string());
    co_return file.settings;
  } catch (const std::exception& error) {
    Log::settings().warning(std::string("Failed to load global settings, using defaults: ") + error.what());
  }
  // Reached only after a caught failure; value-initialised settings are the defaults the warning
  // speaks of.
  co_return GlobalSettings{};
}

boost::asio::awaitable<void> GlobalSettingsStore::save(GlobalSettings settings) {
  try {
    const GlobalSettingsFile file{1, settings};
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw SettingsStoreError::ioError(std::string("Failed to save global settings: ") + error.what());
  }
  Log::settings().debug("Saved global settings to " + store_.filePath().string());
}

}  // namespace zx4
