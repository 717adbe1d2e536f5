#pragma once
// The cycles of a run on an audio server, watched for the whole run
// (run_cycle_watch.cpp): a part of the engine, which lets it reach the run
// and the tracks.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cycle_shortfall.hpp"

namespace zx4 {

class AudioEngine;

namespace platform {
class OutputUnit;
}

struct RunCycleWatch {
  // Watches the run `unit` has just started, when it runs on a server.
  static void watch(AudioEngine& engine, const platform::OutputUnit& unit);

 private:
  static boost::asio::awaitable<void> watchRun(std::weak_ptr<AudioEngine> weakEngine, std::uint64_t run);
  static boost::asio::awaitable<void> armTracksWithoutAudio(AudioEngine& engine, const std::string& why);
  // False when the client did not open again (or the run ended meanwhile).
  static boost::asio::awaitable<bool> startClientAgain(AudioEngine& engine, std::uint64_t run, int started,
                                                       const CycleShortfall::Verdict& verdict);
  static boost::asio::awaitable<void> stopWithoutCycles(AudioEngine& engine);
};

}  // namespace zx4
