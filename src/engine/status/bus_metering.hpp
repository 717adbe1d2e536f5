#pragma once
// The meters of one active bus as the engine reports them, in dBFS (-inf for
// silence).

#include <cstdint>

namespace zx4 {

struct BusMetering {
  std::uint16_t slot = 0;
  float peakLDB = 0;
  float peakRDB = 0;
  float rmsLDB = 0;
  float rmsRDB = 0;
  float masterGain = 0;  // dB
  bool masterMute = false;
  bool clip = false;

  friend bool operator==(const BusMetering&, const BusMetering&) = default;
};

}  // namespace zx4
