// Finding the first pair of tracks that would share a file name, and the
// refusal it turns into.

#include <unordered_map>

#include "common/text/unicode_text.hpp"
#include "naming/file_naming.hpp"
#include "naming/track_naming_error.hpp"

namespace zx4 {
namespace {

std::string partyText(const FileNaming::NameCollision::Party& party) {
  return "track " + std::to_string(party.trackId) + " ('" + party.name + "')";
}

// The two texts differ in the remedy they offer: equal track names can be cured by renaming a
// track, while different names that end up in one file name call for another pattern.
std::string describe(TrackNamingErrorCase kind, const FileNaming::NameCollision& collision) {
  if (kind == TrackNamingErrorCase::tracksShareTheSameName) {
    return partyText(collision.first) + " and " + partyText(collision.second) +
           " share the same track name and would both write '" + collision.filename +
           "'. Rename one of them, or use a file name pattern that contains {track}.";
  }
  return "File name pattern '" + collision.pattern + "' does not tell " +
         partyText(collision.first) + " and " + partyText(collision.second) +
         " apart: both would write '" + collision.filename +
         "'. Change the pattern so that it distinguishes them.";
}

FileNaming::NameCollision::Party partyOf(const Track& track, const LocationConvention& convention) {
  return {track.id, track.displayName(convention)};
}

}  // namespace

// The base class is initialised before the member, so the message is built from `collision` before
// it is moved away.
TrackNamingError::TrackNamingError(TrackNamingErrorCase kind, FileNaming::NameCollision collision)
    : TypedError(kind, describe(kind, collision)), collision_(std::move(collision)) {}

// The names are compared in a statement of their own because the call below moves `collision`.
// Comparison is by canonical equivalence, so an accented letter stored as one code point equals
// the same letter stored as base and combining mark.
TrackNamingError TrackNamingError::forCollision(FileNaming::NameCollision collision) {
  const bool sameName = UnicodeText::canonicallyEqual(collision.first.name, collision.second.name);
  return TrackNamingError(sameName ? TrackNamingErrorCase::tracksShareTheSameName
                                   : TrackNamingErrorCase::patternDoesNotDiscriminate,
                          std::move(collision));
}

// The map remembers the first track seen under each name and points into `rendered`, which must
// stay unchanged during the call.
std::optional<FileNaming::NameCollision> FileNaming::firstCollision(
    std::string_view pattern, const RenderedNames& rendered, std::optional<std::uint16_t> involving,
    const LocationConvention& convention) {
  // Keyed by the canonical form: equivalent names are the same name.
  std::unordered_map<std::string, const Track*> firstHolder;
  for (const auto& [track, filename] : rendered) {
    const auto [entry, inserted] = firstHolder.try_emplace(UnicodeText::composed(filename), &track);
    if (inserted) continue;
    const Track& earlier = *entry->second;
    // Skipped pairs leave the first holder in place. If tracks 1, 2 and 3 share a name and
    // `involving` is 3, the pair 1 and 2 is passed over and 1 and 3 is returned. No clash of that
    // track is missed, since it either holds the name or meets the holder.
    if (involving && *involving != earlier.id && *involving != track.id) continue;
    return NameCollision{std::string(pattern), filename, partyOf(earlier, convention),
                         partyOf(track, convention)};
  }
  return std::nullopt;
}

}  // namespace zx4
