#pragma once
// The first cycle of a run on an audio server (first_cycle_watch.cpp): a
// part of the engine, which lets it reach the run and the tracks.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace zx4 {

class AudioEngine;

namespace platform {
class OutputUnit;
}

struct FirstCycleWatch {
  // Watches the run `unit` has just started, when it runs on a server.
  static void watch(AudioEngine& engine, const platform::OutputUnit& unit);

 private:
  static boost::asio::awaitable<void> awaitFirstCycle(std::weak_ptr<AudioEngine> weakEngine, std::uint64_t run);
  static boost::asio::awaitable<void> armTracksWithoutAudio(AudioEngine& engine);
  // False when the client did not open again (or the run ended meanwhile).
  static boost::asio::awaitable<bool> startClientAgain(AudioEngine& engine, std::uint64_t run, int started);
  static boost::asio::awaitable<void> stopWithoutCycles(AudioEngine& engine);
};

}  // namespace zx4
