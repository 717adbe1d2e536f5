#pragma once
// What the engine configuration routes use of the engine: whether its output
// unit runs, and the configuration wanted for its next start, which the
// saved audio configuration keeps. The engine implements it on the control
// strand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

#include "settings/audio_config.hpp"

namespace zx4 {

class OutputUnitService {
 public:
  virtual ~OutputUnitService() = default;

  virtual bool running() const = 0;
  // Throws EngineConfigurationError, AudioDeviceError or SettingsStoreError.
  virtual boost::asio::awaitable<AudioConfig> writeDesiredAudioConfig(std::optional<std::uint32_t> inputDeviceID,
                                                                      std::optional<std::uint32_t> outputDeviceID,
                                                                      std::optional<double> sampleRate,
                                                                      std::optional<std::uint32_t> bufferSize) = 0;
};

}  // namespace zx4
