#pragma once
// How the output unit's input and output channels map onto the devices the
// operator chose, worked out from the device the unit actually runs:
// - a private aggregate built for this start holds the output device first
//   and the input device second, so the output device's inputs lead and are
//   skipped;
// - an existing aggregate is read for the position of the input device among
//   its sub-devices, and the inputs of the sub-devices before it are skipped;
// - a single device (two devices on one clock run the output device alone)
//   offers only its own inputs, so nothing is skipped and its inputs are the
//   captured ones.

#include <cstdint>

namespace zx4 {

namespace platform {
class AudioHardware;
}

struct ChannelLayout {
  std::uint32_t inputChannels = 0;   // captured channels, offset excluded
  std::uint32_t outputChannels = 0;
  std::uint32_t inputOffset = 0;     // leading unit inputs that are skipped
  std::uint32_t countingInputDevice = 0;
  std::uint32_t countingOutputDevice = 0;
};

// `runDevice` is the device current on the unit; `privateAggregate` tells
// whether it is the aggregate this start built from the two requested ids.
ChannelLayout channelLayoutFor(platform::AudioHardware& hardware, std::uint32_t requestedInput,
                               std::uint32_t requestedOutput, std::uint32_t runDevice, bool privateAggregate);

}  // namespace zx4
