/*
 * Groups tracks whose rendered file names come out the same and words the result for an operator.
 * evaluate builds the report; the other methods only read it, and trackIds supplies the count and
 * the lowest id that the sentences quote. Pattern and convention are stored in the report so that
 * the sentences can be worded later without being passed them again.
 */
#include "naming/track_naming_report.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "common/text/unicode_text.hpp"

namespace zx4 {

TrackNamingReport TrackNamingReport::evaluate(std::string_view pattern,
                                              const FileNaming::RenderedNames& rendered,
                                              const LocationConvention& convention) {
  std::vector<Clash> groups;
  std::unordered_map<std::string, std::size_t> groupOf;  // canonical name → index
  for (const auto& [track, filename] : rendered) {
    // groups.size() is the index the next new group will get, and it is stored only when the key
    // is new; a repeated name yields the index of its existing group.
    const auto [entry, inserted] =
        groupOf.try_emplace(UnicodeText::composed(filename), groups.size());
    // The group shows the first spelling met; later ones with the same composed form only add
    // tracks.
    if (inserted) groups.push_back({filename, {}});
    groups[entry->second].tracks.push_back({track.id, track.displayName(convention)});
  }
  TrackNamingReport report{std::string(pattern), {}, convention};
  for (auto& group : groups) {
    if (group.tracks.size() >= 2) report.clashes.push_back(std::move(group));
  }
  return report;
}

std::vector<std::uint16_t> TrackNamingReport::trackIds() const {
  std::vector<std::uint16_t> ids;
  for (const auto& clash : clashes) {
    for (const auto& party : clash.tracks) ids.push_back(party.trackId);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string TrackNamingReport::Clash::described() const {
  return std::to_string(tracks.size()) + " tracks would all write '" + filename + "'";
}

std::string TrackNamingReport::described() const {
  if (clashes.empty()) return "every track writes a distinct file name";
  return std::to_string(trackIds().size()) + " tracks share " + std::to_string(clashes.size()) +
         " file name" + (clashes.size() == 1 ? "" : "s") + " under pattern '" + pattern +
         "'. No audio is lost \u2014 each recording takes the next free name \u2014 but those "
         "names no longer say which track they belong to. Renumbering the tracks listed below "
         "to Aud-<id> gives each one a name of its own; changing the pattern so that it tells "
         "them apart does too.";
}

std::string TrackNamingReport::gesture() const {
  // Returning here also keeps ids.front() below from reading an empty vector.
  if (clashes.empty()) return {};
  const auto ids = trackIds();
  // A 16-bit id has at most five digits, so eight bytes hold it and the terminator; id 7 gives
  // "07".
  char lowest[8];
  std::snprintf(lowest, sizeof lowest, "%02u", static_cast<unsigned>(ids.front()));
  const auto example = convention.contract("Aud", std::string(lowest));
  return "Renumber " + std::to_string(ids.size()) + " tracks to their default location (track " +
         std::to_string(ids.front()) + " becomes " + example + ")";
}

}  // namespace zx4
