#pragma once
// How a candidate location convention would read, and whether it would make
// two tracks' file names collide. Changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "common/time/time_provider.hpp"
#include "naming/location.hpp"
#include "tracks/track.hpp"

namespace zx4 {

struct LocationConventionPreview {
  struct Sample {
    std::string location;
    std::string sublocation;
    std::string contracted;  // the couple written by the candidate
    friend bool operator==(const Sample&, const Sample&) = default;
  };

  std::string pattern;  // as evaluated, legacy tokens not rewritten
  std::optional<Sample> sample;
  bool faulty = false;
  std::string described;

  static LocationConventionPreview evaluate(std::string_view pattern,
                                            const std::vector<Location>& locations,
                                            const std::vector<Track>& tracks,
                                            std::string_view fileNamePattern,
                                            const TimeProvider& timeProvider);
  static std::string settled(const std::optional<Sample>& sample);

  friend bool operator==(const LocationConventionPreview&,
                         const LocationConventionPreview&) = default;
};

}  // namespace zx4
