#pragma once
// What hardware label detection and the label service need of the engine:
// the devices and channel counts it is configured with, the hardware those
// devices are on, and the two resyncs that make the render core follow a
// label change. The engine provides it; keeping it this small lets the label
// code stand below the engine.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

namespace zx4 {

namespace platform {
class AudioHardware;
}

struct HWLabelEngineConfiguration {
  std::uint32_t inputDeviceId = 0;
  std::uint32_t outputDeviceId = 0;
  std::uint32_t inputChannelCount = 0;
  std::uint32_t outputChannelCount = 0;
};

class HWLabelEngine {
 public:
  virtual ~HWLabelEngine() = default;
  // From the engine status.
  virtual boost::asio::awaitable<HWLabelEngineConfiguration> labelConfiguration() = 0;
  // Where detection reads the devices' and channels' names.
  virtual platform::AudioHardware& hardware() = 0;
  // Every track's hardware input index from its input label.
  virtual boost::asio::awaitable<void> syncTrackHwInputIndices() = 0;
  // The full bus synchronisation, which resolves output labels.
  virtual boost::asio::awaitable<void> syncBusesToRenderState() = 0;
};

}  // namespace zx4
