#pragma once
// The ordered shutdown's stop of the engine (shutdown_stop.cpp): a part of
// the engine, which lets it reach the run and the tracks.

#include <boost/asio/awaitable.hpp>

#include "common/process/shutdown_reason.hpp"

namespace zx4 {

class AudioEngine;

struct ShutdownStop {
  // Stops the engine as the process ends for `reason`, shown whole at once.
  static boost::asio::awaitable<void> stop(AudioEngine& engine, ShutdownReason reason);
};

}  // namespace zx4
