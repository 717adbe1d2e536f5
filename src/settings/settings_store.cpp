/*
 * Loads and saves the track list through a JSONStore and turns its exceptions into
 * SettingsStoreError. On a load, decodeUpgradable() first refuses a first-format file whose ids
 * cannot be raised, which lets upgraded() add 1 without a check of its own. The upgraded list is
 * written back before it is returned, so the next load finds the current version.
 */
#include "settings/settings_store.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "common/logging/log.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr std::int64_t kCurrentVersion = 2;

// Zero and negative versions count as the first format too; anything from 2 up is taken as
// current.
bool isFirstFormat(const SettingsFile& file) { return file.version <= 1; }

// A first-format id must have a successor in 16 bits; a file that cannot be
// upgraded is refused whole (and so moved aside) rather than wrapped to 0.
SettingsFile decodeUpgradable(const nlohmann::json& document) {
  SettingsFile file = decodeSettingsFile(document);
  if (!isFirstFormat(file)) return file;
  for (const auto& track : file.tracks) {
    if (track.id == std::numeric_limits<std::uint16_t>::max()) {
      throw JSONDecodeError("Track id 65535 of a version " + std::to_string(file.version) +
                            " file has no 1-based successor");
    }
  }
  return file;
}

// Ids move up by one, 0 to 1 and 65534 to 65535. The other fields are copied one by one, so a
// field not named here comes out with its default.
std::vector<PersistedTrack> upgraded(const std::vector<PersistedTrack>& tracks) {
  std::vector<PersistedTrack> result;
  result.reserve(tracks.size());
  for (const auto& track : tracks) {
    PersistedTrack next;
    next.id = static_cast<std::uint16_t>(track.id + 1);
    next.location = track.location;
    next.language = track.language;
    next.threshold = track.threshold;
    next.inputGain = track.inputGain;
    next.trackState = track.trackState;
    result.push_back(std::move(next));
  }
  return result;
}

}  // namespace

SettingsStore::SettingsStore(BlockingPool& blocking, std::optional<std::filesystem::path> filePath,
                             std::shared_ptr<StoreFileIO> io)
    : store_(blocking, filePath.value_or(stateFilePath("settings.json")), SettingsFile{}, decodeUpgradable,
             encodeSettingsFile, std::move(io)) {}

boost::asio::awaitable<std::vector<PersistedTrack>> SettingsStore::loadTracks() {
  SettingsFile file;
  try {
    file = co_await store_.load();
  } catch (const std::exception& error) {
    throw SettingsStoreError::ioError(std::string("Failed to load settings: ") + error.what());
  }
  if (!isFirstFormat(file)) {
    Log::settings().info("Loaded " + std::to_string(file.tracks.size()) + " tracks from " +
                         store_.filePath().string());
    co_return std::move(file.tracks);
  }
  Log::settings().info("Migrating settings v" + std::to_string(file.version) + " \u2192 v2 (trackId 1-based)");
  auto tracks = upgraded(file.tracks);
  // A failed write fails the whole load, so callers do not get 1-based ids while the file still
  // holds 0-based ones.
  co_await write(tracks);
  Log::settings().info("Migration complete: " + std::to_string(tracks.size()) + " tracks migrated");
  co_return tracks;
}

// Taken by value so that the coroutine owns the list while it is suspended; write() can then
// borrow it by reference.
boost::asio::awaitable<void> SettingsStore::saveTracks(std::vector<PersistedTrack> tracks) {
  co_await write(tracks);
}

boost::asio::awaitable<void> SettingsStore::write(const std::vector<PersistedTrack>& tracks) {
  try {
    // The version is stamped here for both callers, which keeps a saved list from being upgraded a
    // second time.
    const SettingsFile file{kCurrentVersion, tracks};
    co_await store_.save(file);
  } catch (const std::exception& error) {
    throw SettingsStoreError::ioError(std::string("Failed to save settings: ") + error.what());
  }
  Log::settings().debug("Saved " + std::to_string(tracks.size()) + " tracks to " + store_.filePath().string());
}

}  // namespace zx4
