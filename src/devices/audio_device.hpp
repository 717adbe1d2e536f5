#pragma once
// A device as the system reports it, for the device listing and the device
// route.

#include <cstdint>
#include <string>
#include <vector>

namespace zx4 {

struct AudioDevice {
  std::uint32_t id = 0;
  std::string name;
  std::string manufacturer;
  std::string uid;
  int inputChannelCount = 0;
  int outputChannelCount = 0;
  double sampleRate = 0.0;                   // nominal, Hz
  std::vector<double> supportedSampleRates;  // the standard rates it offers

  // The "--devices" text: a direction tag and the name, then four indented
  // lines (id and UID, manufacturer, channels, rate).
  std::string description() const;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// The integer part of a rate as the listing and the JSON print it; a rate
// that is not finite prints as 0.
std::int64_t wholeHertz(double rate);

}  // namespace zx4
