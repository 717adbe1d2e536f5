#pragma once
// How every recorder of one coordinator writes. Fixed for the coordinator's
// life: a change of the recording settings builds a new coordinator with a
// new record instead of editing this one.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "settings/audio_file_format.hpp"

namespace zx4 {

struct RecordingConfig {
  double sampleRate = 48000.0;  // the device's actual rate
  int channelCount = 1;         // every recording is mono
  BitDepth bitDepth = BitDepth::int24;
  float prerollSeconds = 2.0f;  // sizes the track's ring only
  std::filesystem::path outputDirectory;
  std::optional<std::filesystem::path> secondaryOutputDirectory;
  AudioFileFormat primaryFormat = AudioFileFormat::wav;
  // Absent means no secondary copy.
  std::optional<AudioFileFormat> secondaryFormat;
  int maxOverrunsBeforeDisable = 10;
  std::size_t readBlockSize = 8192;  // samples
  // Whole blocks a writer thread may gather from the ring into one write
  // when it finds them waiting: fewer, larger writes keep the disk streaming.
  std::size_t blocksPerWrite = 8;
};

}  // namespace zx4
