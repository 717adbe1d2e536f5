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
  static constexpr const char* kDeviceLostSentence = "The audio device was lost";
  // Watches the device of the run `unit` has just started.
  static void watch(AudioEngine& engine, const platform::OutputUnit& unit, const output_unit::SetUp& setUp);
  // Stops the engine when `deviceID` is the device this run watches; a
  // notice from an earlier run or about another device is ignored.
  static boost::asio::awaitable<void> handle(AudioEngine& engine, std::uint32_t deviceID, std::uint64_t run);
  // Stops the engine when the server of the run `run` changed its rate
  // from the run's: no take gets audio at a rate its header does not say.
  static boost::asio::awaitable<void> handleServerRate(AudioEngine& engine, double runRate, double serverRate,
                                                       std::uint64_t run);
  // The stop of a run whose device gives no audio, `detail` saying why and
  // what brings the engine back, `takesEnded` what the recording tracks show.
  static boost::asio::awaitable<void> stopEngine(AudioEngine& engine, std::string detail,
                                                 std::string takesEnded = kDeviceLostSentence);
  // Marks every engaged track to be armed again and gives the recording
  // ones `takesEnded` as their error; answers those.
  static std::vector<std::uint16_t> markEngagedTracks(AudioEngine& engine,
                                                      const std::string& takesEnded = kDeviceLostSentence);
  // The running input device as the operator knows it (device_description.hpp).
  static std::string runDevice(const AudioEngine& engine);
};

}  // namespace zx4
