#pragma once

// The recording settings' attack and release times as a change to every
// track, which is how the engine hands them to its tracks.

#include "settings/recording_settings.hpp"
#include "tracks/track.hpp"

namespace zx4 {

inline TrackSettings gateTimesOf(const RecordingSettings& recording) {
  TrackSettings settings;
  settings.attackTimeMs = recording.attackTimeMs;
  settings.releaseTimeMs = recording.releaseTimeMs;
  return settings;
}

}  // namespace zx4
