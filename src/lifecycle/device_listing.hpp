#pragma once

namespace zx4 {

namespace platform {
class AudioHardware;
}

// "--devices": prints the input and output devices of `hardware`; returns
// the exit status.
int runDeviceListing(platform::AudioHardware& hardware);

}  // namespace zx4
