#pragma once

namespace zx4 {

// "--devices": prints the input and output devices; returns the exit status.
int runDeviceListing();

}  // namespace zx4
