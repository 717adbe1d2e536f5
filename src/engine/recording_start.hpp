#pragma once
// Starting a recording by hand so that the render core, the track table,
// the live clients and the files agree: an armed track becomes a manual
// recording through the engine's track update (its gate no longer ends the
// take when the input goes quiet, and its slot says it records); any other
// track is started as it is, an idle one being refused. A stopped engine
// refuses every start, changing nothing: its take would hold no audio.
// Runs on the control strand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace zx4 {

class AudioEngine;

// True when an armed track was set to manual recording (the caller tells
// the live clients). Throws what the engine's start throws (an idle track:
// RecordingCoordinatorError::trackNotArmed; a stopped engine:
// engineNotRunning), and the recorder's error.
boost::asio::awaitable<bool> startTrackRecording(AudioEngine& engine, std::uint16_t trackId);

}  // namespace zx4
