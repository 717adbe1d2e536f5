/*
 * Evaluates a candidate convention in stages: validation, a sample made from the first declared
 * couple, then a search for colliding file names. A refused pattern or a collision sets the faulty
 * flag and puts its sentence in described, so the caller gets a result to show instead of a naming
 * exception.
 */
#include "naming/location_convention_preview.hpp"

#include "naming/declared_couples.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_convention.hpp"
#include "naming/track_naming_error.hpp"

namespace zx4 {

std::string LocationConventionPreview::settled(const std::optional<Sample>& sample) {
  if (!sample) {
    return "Nothing declared yet \u2014 declare a location and a sublocation to see how a "
           "location will read (Settings \u2192 Locations).";
  }
  return "Locations read as '" + sample->contracted + "'.";
}

LocationConventionPreview LocationConventionPreview::evaluate(
    std::string_view pattern, const std::vector<Location>& locations,
    const std::vector<Track>& tracks, std::string_view fileNamePattern,
    const TimeProvider& timeProvider) {
  LocationConventionPreview preview{std::string(pattern), std::nullopt, false, {}};
  try {
    LocationConvention::validate(pattern);
  } catch (const LocationConventionError& error) {
    preview.faulty = true;
    preview.described = error.what();
    return preview;
  }

  // The candidate holds the rewritten tokens, while preview.pattern keeps the text as it was
  // given.
  const LocationConvention candidate(pattern);
  // With "{location}-{sublocation}", the couple "HQ" and "R1" reads "HQ-R1". Without a couple the
  // sample stays empty, and settled() asks for a declaration.
  if (const auto couple = firstCouple(locations)) {
    preview.sample = Sample{couple->location, couple->sublocation,
                            candidate.contract(couple->location, couple->sublocation)};
  }
  const auto rendered = FileNaming::renderedNames(fileNamePattern, tracks, candidate,
                                                  AudioFileFormat::wav, timeProvider);
  if (const auto collision =
          FileNaming::firstCollision(fileNamePattern, rendered, std::nullopt, candidate)) {
    // The sample stays set here, unlike after a failed validation, so a colliding pattern can
    // still show how it reads.
    preview.faulty = true;
    preview.described = TrackNamingError::forCollision(*collision).what();
    return preview;
  }
  preview.described = settled(preview.sample);
  return preview;
}

}  // namespace zx4
