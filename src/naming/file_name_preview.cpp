/*
 * Renders the tracks' names under a candidate pattern and reports the outcome as data instead of
 * throwing on a refused pattern. Validation comes first; the rendered names then feed both the
 * per-row flags and the search for a first collision, so the two judge the same names.
 */
#include "naming/file_name_preview.hpp"

#include <unordered_set>

#include "common/text/unicode_text.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/file_naming.hpp"
#include "naming/track_naming_error.hpp"
#include "naming/track_naming_report.hpp"

namespace zx4 {

std::string FileNamePreview::settled(long long trackCount) {
  // Also covers a preview without rows, where the sentence about tracks would make no sense.
  if (trackCount < 1) return "No track to preview.";
  return std::to_string(trackCount) + " track" + (trackCount == 1 ? "" : "s") +
         ", each writing a file name of its own.";
}

FileNamePreview FileNamePreview::evaluate(std::string_view pattern,
                                          const std::vector<Track>& tracks,
                                          const LocationConvention& convention,
                                          AudioFileFormat format,
                                          const TimeProvider& timeProvider) {
  FileNamePreview preview{std::string(pattern), {}, false, {}};
  try {
    FileNaming::validate(pattern);
  } catch (const FileNamePatternError& error) {
    // A refused pattern is never rendered: the rows stay empty and the fault message becomes the
    // verdict.
    preview.faulty = true;
    preview.described = error.what();
    return preview;
  }

  const auto rendered =
      FileNaming::renderedNames(pattern, tracks, convention, format, timeProvider);
  std::unordered_set<std::string> clashing;
  for (const auto& clash : TrackNamingReport::evaluate(pattern, rendered, convention).clashes) {
    // Names are composed here and again at the lookup, so that two Unicode spellings of the same
    // text, such as "é" as one or two code points, match.
    clashing.insert(UnicodeText::composed(clash.filename));
  }
  for (const auto& [track, filename] : rendered) {
    preview.rows.push_back(
        {"track " + std::to_string(track.id) + " ('" + track.displayName(convention) + "')",
         filename, clashing.contains(UnicodeText::composed(filename))});
  }

  // No particular track is singled out, so any pair counts. The rows are kept, which lets the
  // result show the flagged names beside the verdict.
  if (const auto collision =
          FileNaming::firstCollision(pattern, rendered, std::nullopt, convention)) {
    preview.faulty = true;
    preview.described = TrackNamingError::forCollision(*collision).what();
    return preview;
  }
  preview.described = settled(static_cast<long long>(preview.rows.size()));
  return preview;
}

}  // namespace zx4
