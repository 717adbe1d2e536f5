#pragma once
// The engine's one holder of its private aggregate device. For every start it
// removes what the previous run left, asks the plan what the chosen devices
// need and, when they need an aggregate, admits the rate on both devices,
// sets rate and buffer size on both, builds "ZX4 Audio Bridge" with the input
// as clock master, checks it and records it. It also holds the clock
// advisory of the arrangement in force.
//
// Used only from the engine (start, stop, end of life), never concurrently
// and never from the audio thread; every hardware call blocks briefly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/aggregate_plan.hpp"
#include "devices/clock_advisory.hpp"
#include "platform/plist_value.hpp"

namespace zx4 {

namespace platform {
class AudioHardware;
}

inline constexpr const char* kAggregateDeviceName = "ZX4 Audio Bridge";
inline constexpr const char* kAggregateUIDPrefix = "ZX4_Aggregate_";
inline constexpr std::uint32_t kDriftCompensationMaxQuality = 127;

// The description handed to the hardware: the output first (drift-compensated
// at the highest quality unless both share a clock), then the input, which is
// the clock master.
platform::PlistDictionary aggregateDescription(const std::string& uid, const std::string& inputUID,
                                               const std::string& outputUID,
                                               AggregateClocking clocking);

class AggregateDeviceManager {
 public:
  // The aggregate is built on `hardware`, which the manager keeps until it
  // has destroyed it.
  explicit AggregateDeviceManager(std::shared_ptr<platform::AudioHardware> hardware);
  ~AggregateDeviceManager();
  AggregateDeviceManager(const AggregateDeviceManager&) = delete;
  AggregateDeviceManager& operator=(const AggregateDeviceManager&) = delete;

  // The device the output unit must run (0 only when both ids are 0).
  // Throws AggregateDeviceError or AudioEngineError::sampleRateNotSupported.
  std::uint32_t prepareDevice(std::uint32_t inputDeviceID, std::uint32_t outputDeviceID,
                              double sampleRate, std::uint32_t bufferSize);
  // Throws AggregateDeviceError::creationFailed.
  std::uint32_t createAggregateDevice(const std::string& inputUID, const std::string& outputUID,
                                      AggregateClocking clocking = AggregateClocking::independentClocks);
  void destroyAggregateDevice();
  void setDeviceSampleRate(std::uint32_t deviceID, double sampleRate);
  void setDeviceBufferSize(std::uint32_t deviceID, std::uint32_t bufferSize);
  void verifyActiveSubDevices(std::uint32_t aggregateID, const std::vector<std::string>& expectedUIDs);
  void verifyDriftCompensationQuality(std::uint32_t aggregateID);

  const std::optional<std::string>& aggregateDeviceUID() const { return aggregateDeviceUID_; }
  std::uint32_t aggregateDeviceID() const { return aggregateDeviceID_; }
  bool aggregateActive() const { return aggregateActive_; }
  int expectedSubDeviceCount() const { return expectedSubDeviceCount_; }
  const ClockAdvisory& clockAdvisory() const { return clockAdvisory_; }

 private:
  std::uint32_t buildAggregate(const DeviceTopology& input, const DeviceTopology& output,
                               const AggregatePlan& plan, double sampleRate,
                               std::uint32_t bufferSize);
  void adoptAdvisory(const DeviceTopology& input, const DeviceTopology& output);

  std::shared_ptr<platform::AudioHardware> hardware_;
  std::optional<std::string> aggregateDeviceUID_;
  std::uint32_t aggregateDeviceID_ = 0;
  bool aggregateActive_ = false;
  int expectedSubDeviceCount_ = 0;
  ClockAdvisory clockAdvisory_ = ClockAdvisory::singleClock();
};

}  // namespace zx4
