/*
 * Puts the audio configuration's own failure rules around a generic JSON store. An exception while
 * loading becomes a warning and the default configuration, while one during saving is rethrown as
 * a SettingsStoreError.
 */
#include "settings/audio_config_store.hpp"

#include "common/logging/log.hpp"

namespace zx4 {

// The argument of value_or is evaluated even when a path is given, so stateFilePath runs for every
// store made.
AudioConfigStore::AudioConfigStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                                   std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("audio-config.json")), AudioConfigFile{}, decodeAudioConfigFile,
             encodeAudioConfigFile, std::move(io)) {}

boost::asio::awaitable<AudioConfig> AudioConfigStore::load() {
  try {
    AudioConfigFile file = co_await store_.load();
    Log::settings().info("Loaded audio config from " + store_.filePath().string());
    co_return file.config;
  } catch (const std::exception& error) {
    Log::settings().warning(std::string("Failed to load audio config, using defaults: ") + error.what());
  }
  co_return AudioConfig{};
}

boost::asio::awaitable<void> AudioConfigStore::save(AudioConfig config) {
  try {
    // Version 1 is written whatever version the file held before, since load() hands out only the
    // configuration.
    const AudioConfigFile file{1, config};
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw SettingsStoreError::ioError(std::string("Failed to save audio config: ") + error.what());
  }
  Log::settings().debug("Saved audio config to " + store_.filePath().string());
}

}  // namespace zx4
