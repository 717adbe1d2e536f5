#pragma once
// Takes started by hand while the engine is stopped (a lost device, or a
// process waiting for its JACK server): no file is opened for a take that
// would get no audio. The track keeps state 3 in its slot but shows armed,
// saying the engine is not running, and its take begins in the track's turn
// once the engine runs (deferred_takes.cpp). A part of the engine, which
// lets it reach the tracks and the recording side.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace zx4 {

class AudioEngine;

struct DeferredTakes {
  // Called in the track's turn by a start by hand that finds the engine
  // stopped: the track waits for the engine, its take not begun.
  static void defer(AudioEngine& engine, std::uint16_t id);
  // Whether the track's take waits for the engine.
  static bool waiting(const AudioEngine& engine, std::uint16_t id);
  // Called once the engine runs: each waiting take begins in its track's
  // turn, unless the track was set to another state meanwhile.
  static void startAll(AudioEngine& engine);

 private:
  static boost::asio::awaitable<void> startWaiting(std::shared_ptr<AudioEngine> engine, std::uint16_t id);
};

}  // namespace zx4
