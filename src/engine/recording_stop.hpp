#pragma once
// Stopping recordings by hand so that the render core, the track table, the
// live clients and the files agree: a track whose slot is recording (opened
// by the gate or manual) is set idle through the engine's track update,
// which stops its take in the track's turn and saves the table; any other
// track only has its recorder stopped (a take started by hand on an armed
// track), and stays as it is; a take that waits for a stopped engine is
// called off, its track armed. Recorders stay registered for a later start.
// Runs on the control strand; nothing here builds a recording coordinator.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

namespace zx4 {

class AudioEngine;

// True when the track was set idle (the caller tells the live clients).
boost::asio::awaitable<bool> stopTrackRecording(AudioEngine& engine, std::uint16_t trackId);

// Every track as above, side by side, then every recorder; every take ends
// in the buffer in which the stop was asked, however long the stops take.
// Returns the ids set idle in ascending order.
boost::asio::awaitable<std::vector<std::uint16_t>> stopEveryTrackRecording(AudioEngine& engine);

}  // namespace zx4
