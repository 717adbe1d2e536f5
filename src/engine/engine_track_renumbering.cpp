// Renumbering gives tracks back their default location. Every check runs
// before the first change and nothing suspends until the save, so the
// table cannot change under it and it is all or nothing.

#include <algorithm>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/track_renumber_error.hpp"
#include "tracks/default_location.hpp"

namespace zx4 {

namespace {

std::vector<std::uint16_t> distinctAscending(std::vector<std::uint16_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string listed(const std::vector<std::uint16_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  return text + "]";
}

}  // namespace

AudioEngine::Awaitable<std::vector<Track>> AudioEngine::renumberTracks(
    std::vector<std::uint16_t> ids) {
  ids = distinctAscending(std::move(ids));
  if (ids.empty()) throw TrackRenumberError::noTracksGiven();
  std::vector<std::uint16_t> unknown;
  for (const auto id : ids) {
    if (!trackTable_.tracks().contains(id)) unknown.push_back(id);
  }
  if (!unknown.empty()) throw TrackRenumberError::unknownTracks(std::move(unknown));

  std::vector<Track> renumbered;
  for (const auto id : ids) {
    Track& track = trackTable_.tracks().at(id);
    track.location = std::string(kDefaultLocation);
    track.sublocation = defaultSublocation(id);
    renumbered.push_back(track);
  }
  Log::audio().info("Tracks renumbered to their default location",
                    {{"count", renumbered.size()}, {"ids", listed(ids)}});
  co_await saveTracksToSettings();
  co_return renumbered;
}

}  // namespace zx4
