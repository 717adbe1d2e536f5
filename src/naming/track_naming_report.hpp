#pragma once
// The standing report of every group of tracks that would share a file name
// under the stored pattern and convention, with the sentences operators see.

#include <cstdint>
#include <string>
#include <vector>

#include "naming/file_naming.hpp"
#include "naming/location_convention.hpp"

namespace zx4 {

struct TrackNamingReport {
  struct Clash {
    std::string filename;
    std::vector<FileNaming::NameCollision::Party> tracks;  // two or more, ascending id

    std::string described() const;
    friend bool operator==(const Clash&, const Clash&) = default;
  };

  std::string pattern;
  std::vector<Clash> clashes;  // in order of each file name's first appearance
  LocationConvention convention = LocationConvention::defaultConvention();

  static TrackNamingReport evaluate(std::string_view pattern,
                                    const FileNaming::RenderedNames& rendered,
                                    const LocationConvention& convention);

  std::vector<std::uint16_t> trackIds() const;  // ascending
  std::string described() const;
  std::string gesture() const;

  friend bool operator==(const TrackNamingReport&, const TrackNamingReport&) = default;
};

}  // namespace zx4
