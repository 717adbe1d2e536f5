#pragma once
// Every track's file name under a candidate pattern, flagged where names
// collide, with one sentence of verdict. Changes nothing.

#include <string>
#include <vector>

#include "common/time/time_provider.hpp"
#include "naming/location_convention.hpp"
#include "settings/audio_file_format.hpp"
#include "tracks/track.hpp"

namespace zx4 {

struct FileNamePreview {
  struct Row {
    std::string track;  // "track <id> ('<display name>')"
    std::string filename;
    bool collides = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  std::string pattern;
  std::vector<Row> rows;
  bool faulty = false;
  std::string described;

  static FileNamePreview evaluate(std::string_view pattern, const std::vector<Track>& tracks,
                                  const LocationConvention& convention, AudioFileFormat format,
                                  const TimeProvider& timeProvider);
  // The sentence of a collision-free preview of `trackCount` tracks.
  static std::string settled(long long trackCount);

  friend bool operator==(const FileNamePreview&, const FileNamePreview&) = default;
};

}  // namespace zx4
