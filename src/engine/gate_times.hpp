#pragma once

// The recording settings' attack and release times as a change to every
// track, which is how the engine hands them to its tracks, and as the times
// a track made later starts with, so that it gates as the others do.

#include <cmath>

#include "engine/track_table.hpp"
#include "settings/recording_settings.hpp"
#include "tracks/track.hpp"

namespace zx4 {

inline TrackSettings gateTimesOf(const RecordingSettings& recording) {
  TrackSettings settings;
  settings.attackTimeMs = recording.attackTimeMs;
  settings.releaseTimeMs = recording.releaseTimeMs;
  return settings;
}

// A time that is not a number keeps the render core's own, as a change to
// every track keeps the time it had.
inline TrackTable::GateTimes trackGateTimesOf(const RecordingSettings& recording) {
  TrackTable::GateTimes times;
  if (!std::isnan(recording.attackTimeMs)) times.attackMs = recording.attackTimeMs;
  if (!std::isnan(recording.releaseTimeMs)) times.releaseMs = recording.releaseTimeMs;
  return times;
}

}  // namespace zx4
