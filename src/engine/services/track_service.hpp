#pragma once
// What the track routes use of the engine: the track table to read (tracks,
// their reported states and the counts of those states) and the edits that
// go through the engine, which save the table and keep render slots,
// recorders and clients in step. The engine implements it on the control
// strand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/track_table.hpp"
#include "naming/track_naming_report.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class TrackService {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  virtual ~TrackService() = default;

  // The table as it stands; read only.
  virtual const TrackTable& trackTable() const = 0;

  // None when every slot is taken. Throws TrackLocationError for a location
  // couple the registry does not declare.
  virtual Awaitable<std::optional<Track>> createTrack(std::optional<std::string> location,
                                                      std::optional<std::string> sublocation,
                                                      std::string language) = 0;
  virtual Awaitable<bool> deleteTrack(std::uint16_t id) = 0;
  // False when no track has the id. Throws SettingsInputError,
  // TrackLocationError or TrackNamingError before anything changes, and the
  // error of a recording that cannot be prepared or started after putting
  // the track back as it was.
  virtual Awaitable<bool> updateTrack(std::uint16_t id, TrackSettings settings) = 0;
  // Applies threshold, input gain and gate times to every track; returns the
  // number of tracks. Throws SettingsInputError for a level out of range.
  virtual Awaitable<int> updateAllTracks(TrackSettings settings) = 0;
  // Gives the tracks back location "Aud" and their id as sublocation; all or
  // nothing. Throws TrackRenumberError.
  virtual Awaitable<std::vector<Track>> renumberTracks(std::vector<std::uint16_t> ids) = 0;
  // The n-th track by id takes the n-th input by channel, tracks beyond the
  // inputs lose theirs, and the table is saved. Returns how many were
  // assigned and how many cleared.
  virtual Awaitable<std::pair<int, int>> assignHwInputsOneToOne() = 0;
  virtual TrackNamingReport trackNamingReport() const = 0;
};

}  // namespace zx4
