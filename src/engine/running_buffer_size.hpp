#pragma once
// The buffer size a run works at, as clients are shown it
// (running_buffer_size.cpp): a part of the engine, which lets it reach the
// run and the render state.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace zx4 {

class AudioEngine;

namespace platform {
class OutputUnit;
}

struct RunningBufferSize {
  // How long a start waits for the first cycle of a server's run before it
  // takes the size the server's device reports.
  static constexpr std::chrono::seconds kFirstCycleWithin{2};

  // Called once the run's unit has started: takes the size the run works
  // at (`readBack`, what the device read back after the write; on a
  // server's device, what its first cycle ran) and logs it against the size
  // asked.
  static boost::asio::awaitable<void> take(AudioEngine& engine, const platform::OutputUnit& unit,
                                           std::uint32_t readBack);
  // The size of the run's latest cycle, taken when it changed: said in the
  // log and shown to clients. On the control strand. Whether it changed.
  static bool follow(AudioEngine& engine);
};

}  // namespace zx4
