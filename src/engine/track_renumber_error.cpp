/*
 * Builds the refusals of a renumbering, each pairing its case with a finished sentence and the ids
 * concerned.
 */
#include "engine/track_renumber_error.hpp"

#include <string>

namespace zx4 {

TrackRenumberError TrackRenumberError::unknownTracks(std::vector<std::uint16_t> ids) {
  std::string listed;
  for (const auto id : ids) {
    // The separator precedes each id but the first: 4 and 9 give "4, 9".
    if (!listed.empty()) listed += ", ";
    listed += std::to_string(id);
  }
  return {TrackRenumberErrorCase::unknownTracks,
          "No such track: " + listed + ". Nothing was renumbered.", std::move(ids)};
}

TrackRenumberError TrackRenumberError::noTracksGiven() {
  return {TrackRenumberErrorCase::noTracksGiven,
          "No track was given to renumber. Send the tracks the announcement listed.", {}};
}

}  // namespace zx4
