#pragma once
// What the recording control routes read of one track's recording without
// building anything: the status and statistics answers must not create a
// recording coordinator (and with it rings and recorders) as a side effect
// of being looked at. Runs on the control strand, like the engine.

#include <cstdint>

namespace zx4 {

class AudioEngine;

struct TrackRecorderStatus {
  // The engine's current coordinator holds a recorder for the track (false
  // when there is no coordinator).
  bool hasRecorder = false;
  // The render core marks the track's slot as recording, gate-opened or
  // manual, whatever the coordinator holds.
  bool isRecording = false;
};

TrackRecorderStatus trackRecorderStatus(const AudioEngine& engine, std::uint16_t trackId);

}  // namespace zx4
