#pragma once
// The engine's reaction to a device that no longer gives audio
// (device_loss.cpp): a part of the engine, which lets it reach the run and
// the tracks. The watch over a run's cycles stops the engine the same way.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zx4 {

class AudioEngine;

namespace output_unit {
struct SetUp;
}
namespace platform {
class OutputUnit;
}

struct DeviceLoss {
  // Watches the device of the run `unit` has just started.
  static void watch(AudioEngine& engine, const platform::OutputUnit& unit, const output_unit::SetUp& setUp);
  // Stops the engine when `deviceID` is the device this run watches; a
  // notice from an earlier run or about another device is ignored.
  static boost::asio::awaitable<void> handle(AudioEngine& engine, std::uint32_t deviceID, std::uint64_t run);
  // The stop of a run whose device gives no audio, `detail` saying why and
  // what brings the engine back.
  static boost::asio::awaitable<void> stopEngine(AudioEngine& engine, std::string detail);
  // Marks every engaged track to be armed again and gives the recording
  // ones the device's end of their takes as their error; answers those.
  static std::vector<std::uint16_t> markEngagedTracks(AudioEngine& engine);
  // The running input device as the operator knows it (device_description.hpp).
  static std::string runDevice(const AudioEngine& engine);
};

}  // namespace zx4
