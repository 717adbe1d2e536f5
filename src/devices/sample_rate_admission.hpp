#pragma once
// Before a nominal rate is written to hardware, every device involved must be
// able to run at it; otherwise the start is refused with one sentence naming
// the rates the offending device does offer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zx4 {

namespace platform {
class AudioHardware;
}

struct SampleRateRange {
  double minimum = 0.0;
  double maximum = 0.0;
  friend bool operator==(const SampleRateRange&, const SampleRateRange&) = default;
};

struct SampleRateSupport {
  std::uint32_t deviceID = 0;
  std::optional<std::string> name;
  std::vector<SampleRateRange> ranges;  // as the device reports them

  // `name` is used when given, otherwise read from the device. Never fails:
  // an unreadable device has no ranges.
  static SampleRateSupport probe(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                 std::optional<std::string> name = {});

  friend bool operator==(const SampleRateSupport&, const SampleRateSupport&) = default;
};

namespace SampleRateAdmission {

// Returns when every device can run at `sampleRate` (a rate of 0 or less, or
// not a number, is admitted at once; a device that reports no range never
// refuses). Otherwise logs the refusal and throws
// AudioEngineError::sampleRateNotSupported naming the first refusing device.
void admit(double sampleRate, const std::vector<SampleRateSupport>& supports);

}  // namespace SampleRateAdmission
}  // namespace zx4
