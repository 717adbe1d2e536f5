/*
 * Turns an input and an output device into the one device ID to use, joining the two in an
 * aggregate when the plan asks for it. prepareDevice first tears down the aggregate of the
 * previous call, then returns an existing device or goes through buildAggregate, which sets up
 * both devices, creates the aggregate and reads it back. The members describing that aggregate are
 * shared by these steps, and destroyAggregateDevice, which the destructor also runs, relies on the
 * stored ID. A refused plan or a failed creation throws; failed property writes and failed checks
 * are only logged.
 */
#include "devices/aggregate_device_manager.hpp"

#include <algorithm>
#include <utility>

#include "common/logging/log.hpp"
#include "common/uuid.hpp"
#include "devices/aggregate_device_error.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/sample_rate_admission.hpp"
#include "devices/whole_number.hpp"
#include "platform/audio_hardware.hpp"

namespace zx4 {
namespace {

namespace Key = platform::AggregateKey;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Keeps a message of several lines on one log line; each break becomes one space, so the length
// stays the same.
std::string withoutLineBreaks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

PlistDictionary subDevice(const std::string& uid) {
  PlistDictionary entry;
  entry.emplace(Key::uid, PlistValue(uid));
  return entry;
}

}  // namespace

// The input is the main sub-device, whose clock the aggregate follows, although the output comes
// first in the list. Drift compensation therefore goes on the output, and only when the two clocks
// are independent; devices on a shared clock do not drift apart.
PlistDictionary aggregateDescription(const std::string& uid, const std::string& inputUID,
                                     const std::string& outputUID, AggregateClocking clocking) {
  PlistDictionary output = subDevice(outputUID);
  if (clocking == AggregateClocking::independentClocks) {
    output.emplace(Key::driftCompensation, PlistValue(1));
    output.emplace(Key::driftCompensationQuality, PlistValue(kDriftCompensationMaxQuality));
  }
  PlistArray subDevices;
  // The drift entries must be in place by now, because the move hands the dictionary over to the
  // list.
  subDevices.emplace_back(std::move(output));
  subDevices.emplace_back(subDevice(inputUID));
  PlistDictionary description;
  description.emplace(Key::uid, PlistValue(uid));
  description.emplace(Key::name, PlistValue(kAggregateDeviceName));
  description.emplace(Key::isPrivate, PlistValue(true));
  description.emplace(Key::subDevices, PlistValue(std::move(subDevices)));
  description.emplace(Key::mainSubDevice, PlistValue(inputUID));
  return description;
}

AggregateDeviceManager::AggregateDeviceManager(std::shared_ptr<platform::AudioHardware> hardware)
    : hardware_(std::move(hardware)) {}

// hardware_ is a member and is released only after this body, so it can still be used for the
// teardown.
AggregateDeviceManager::~AggregateDeviceManager() { destroyAggregateDevice(); }

// An ID of 0 stands for "not specified": input 0 with output 42 gives 42, and 0 for both gives 0.
// The sample rate and buffer size are applied only on the path that builds an aggregate; the other
// paths return a device without setting either.
std::uint32_t AggregateDeviceManager::prepareDevice(std::uint32_t inputDeviceID,
                                                    std::uint32_t outputDeviceID,
                                                    double sampleRate, std::uint32_t bufferSize) {
  // Comes before every return and throw below, so whatever the outcome, the previous aggregate and
  // its advisory no longer count.
  destroyAggregateDevice();
  if (inputDeviceID == 0) {
    Log::devices().debug("No input specified, using output device", {{"outputDeviceId", outputDeviceID}});
    return outputDeviceID;
  }
  if (outputDeviceID == 0) {
    Log::devices().debug("No output specified, using input device", {{"inputDeviceId", inputDeviceID}});
    return inputDeviceID;
  }
  const DeviceTopology input = DeviceTopology::probe(*hardware_, inputDeviceID);
  const DeviceTopology output = DeviceTopology::probe(*hardware_, outputDeviceID);
  // Declared outside the try block because the plan is still needed after it.
  AggregatePlan plan;
  try {
    plan = AggregatePlan::decide(input, output);
  } catch (const AggregateDeviceError& refusal) {
    // The log gets both descriptions next to the reason, then the bare throw passes the same
    // exception on to the caller. Other exception types go by without this entry.
    Log::devices().error("Aggregation refused", {{"input", input.described()},
                                                 {"output", output.described()},
                                                 {"reason", refusal.what()}});
    throw;
  }
  // The ID returned here is not stored, so a device that already existed is never destroyed by
  // this class.
  if (plan.kind == AggregatePlan::Kind::useDevice) {
    Log::devices().info("No ZX4 aggregate needed", {{"reason", rationaleText(plan.rationale)},
                                                    {"inputDeviceId", inputDeviceID},
                                                    {"outputDeviceId", outputDeviceID},
                                                    {"deviceUsed", plan.deviceID}});
    return plan.deviceID;
  }
  return buildAggregate(input, output, plan, sampleRate, bufferSize);
}

// Replaces the single-clock advisory that destroyAggregateDevice left behind. The advisory is
// stored in either case, but the log hears of it only when the two devices run on different
// clocks.
void AggregateDeviceManager::adoptAdvisory(const DeviceTopology& input, const DeviceTopology& output) {
  clockAdvisory_ = ClockAdvisory::evaluate(input, output);
  if (!clockAdvisory_.crossClock) return;
  Log::devices().warning(clockAdvisory_.badge,
                         {{"input", input.label()},
                          {"output", output.label()},
                          {"sharedSystemOutput", clockAdvisory_.sharedSystemOutput},
                          {"detail", withoutLineBreaks(clockAdvisory_.message)}});
}

// The order matters: the rate is put to admission before either device is changed, both devices
// are set before they are joined, and the members are filled in only once the aggregate exists.
std::uint32_t AggregateDeviceManager::buildAggregate(const DeviceTopology& input,
                                                     const DeviceTopology& output,
                                                     const AggregatePlan& plan, double sampleRate,
                                                     std::uint32_t bufferSize) {
  Log::devices().info("Creating ZX4 aggregate device", {{"inputDeviceId", input.deviceID},
                                                        {"outputDeviceId", output.deviceID}});
  adoptAdvisory(input, output);
  Log::devices().debug("Device UIDs resolved", {{"inputUID", plan.inputUID}, {"outputUID", plan.outputUID}});
  // Both devices are probed because one rate has to serve the two of them. An exception here comes
  // before this method has written to a device or created anything.
  SampleRateAdmission::admit(sampleRate, {SampleRateSupport::probe(*hardware_, input.deviceID, input.name),
                                          SampleRateSupport::probe(*hardware_, output.deviceID, output.name)});
  // A rate of 0 or below leaves both devices at their current rates, and a buffer size of 0
  // likewise leaves the buffers alone.
  if (sampleRate > 0.0) {
    setDeviceSampleRate(input.deviceID, sampleRate);
    setDeviceSampleRate(output.deviceID, sampleRate);
  }
  if (bufferSize != 0) {
    setDeviceBufferSize(input.deviceID, bufferSize);
    setDeviceBufferSize(output.deviceID, bufferSize);
  }
  // A failed creation throws, so the lines below are skipped and aggregateDeviceID_ stays 0, which
  // tells destroyAggregateDevice that there is nothing to destroy.
  const std::uint32_t aggregateID = createAggregateDevice(plan.inputUID, plan.outputUID, plan.clocking);
  verifyActiveSubDevices(aggregateID, {plan.inputUID, plan.outputUID});
  const bool compensated = plan.clocking == AggregateClocking::independentClocks;
  // With a shared clock the description holds no drift entries, and reading them back would log a
  // warning about a quality nobody asked for.
  if (compensated) verifyDriftCompensationQuality(aggregateID);
  // From here on destroyAggregateDevice knows the aggregate; without the stored ID it would return
  // early and leave the device in place.
  aggregateDeviceID_ = aggregateID;
  aggregateActive_ = true;
  expectedSubDeviceCount_ = 2;
  Log::devices().info(
      "ZX4 aggregate device created",
      {{"aggregateDeviceId", aggregateID},
       {"masterClock", "input (" + plan.inputUID + ")"},
       {"driftCompensation", compensated ? "output (" + plan.outputUID + ")" : "none (shared clock domain)"},
       {"driftCompensationQuality", compensated ? std::to_string(kDriftCompensationMaxQuality) : "none"}});
  return aggregateID;
}

std::uint32_t AggregateDeviceManager::createAggregateDevice(const std::string& inputUID,
                                                            const std::string& outputUID,
                                                            AggregateClocking clocking) {
  // The first eight characters of the UUID text end just before its first dash and hold bytes 0 to
  // 3. The fixed version and variant bits sit in bytes 6 and 8, so all eight digits are random and
  // each aggregate gets a fresh UID.
  const std::string uid = kAggregateUIDPrefix + UUID::random().text().substr(0, 8);
  aggregateDeviceUID_ = uid;
  std::uint32_t deviceID = 0;
  const platform::Status status = hardware_->createAggregateDevice(
      aggregateDescription(uid, inputUID, outputUID, clocking), deviceID);
  if (status != platform::kStatusOk) throw AggregateDeviceError::creationFailed(status);
  return deviceID;
}

// Can be called at any time: with no stored ID it only resets the advisory, so a second call in a
// row changes nothing more.
void AggregateDeviceManager::destroyAggregateDevice() {
  // Stands before the early return so that the advisory is also reset when no aggregate was built.
  clockAdvisory_ = ClockAdvisory::singleClock();
  if (aggregateDeviceID_ == 0) return;
  Log::devices().debug("Destroying aggregate device", {{"aggregateDeviceId", aggregateDeviceID_}});
  const platform::Status status = hardware_->destroyAggregateDevice(aggregateDeviceID_);
  if (status == platform::kStatusOk) {
    Log::devices().info("Aggregate device destroyed successfully");
  } else {
    Log::devices().warning("Failed to destroy aggregate device", {{"status", status}});
  }
  // The aggregate is forgotten even when destroying it failed: the failure is logged once and not
  // tried again, and the next prepareDevice starts from an empty state.
  aggregateDeviceID_ = 0;
  aggregateDeviceUID_.reset();
  aggregateActive_ = false;
  expectedSubDeviceCount_ = 0;
}

// A failed write is a warning and not an exception, so buildAggregate goes on with the rate the
// device has.
void AggregateDeviceManager::setDeviceSampleRate(std::uint32_t deviceID, double sampleRate) {
  const platform::Status status = hardware_->setPropertyData(
      deviceID, {platform::Selector::nominalSampleRate}, sampleRate);
  if (status == platform::kStatusOk) {
    Log::devices().debug("Sub-device sample rate set",
                         {{"deviceId", deviceID}, {"rate", wholeText(sampleRate)}});
    return;
  }
  Log::devices().warning("Failed to set sample rate on sub-device",
                         {{"deviceId", deviceID}, {"rate", wholeText(sampleRate)}, {"status", status}});
}

// Handled like the sample rate: a device that does not take the size is logged, and the aggregate
// is still built.
void AggregateDeviceManager::setDeviceBufferSize(std::uint32_t deviceID, std::uint32_t bufferSize) {
  const platform::Status status = hardware_->setPropertyData(
      deviceID, {platform::Selector::bufferFrameSize}, bufferSize);
  if (status == platform::kStatusOk) {
    Log::devices().debug("Sub-device buffer size set", {{"deviceId", deviceID}, {"bufferSize", bufferSize}});
    return;
  }
  Log::devices().warning("Failed to set buffer size on sub-device",
                         {{"deviceId", deviceID}, {"bufferSize", bufferSize}, {"status", status}});
}

// Only the number of UIDs is compared, not which devices are active. With two expected, one active
// logs an error, and two or more pass. The result goes to the log alone, and buildAggregate
// continues in each case.
void AggregateDeviceManager::verifyActiveSubDevices(std::uint32_t aggregateID,
                                                    const std::vector<std::string>& expectedUIDs) {
  const auto active = DeviceQueryHelper::getActiveSubDeviceCount(*hardware_, aggregateID);
  if (!active) {
    Log::devices().warning("Cannot query ActiveSubDeviceList");
    return;
  }
  const auto expected = static_cast<int>(expectedUIDs.size());
  if (*active < expected) {
    Log::devices().error("Incomplete aggregate device", {{"expected", expected}, {"active", *active}});
    return;
  }
  Log::devices().info("Aggregate verified: all sub-devices active", {{"activeSubDevices", *active}});
}

// Reads the composition back from the created aggregate, since a successful creation does not show
// which quality took effect. Each way out logs one entry and changes nothing.
void AggregateDeviceManager::verifyDriftCompensationQuality(std::uint32_t aggregateID) {
  const auto composition = DeviceQueryHelper::getAggregateComposition(*hardware_, aggregateID);
  const PlistValue* entry = composition ? platform::plistEntry(*composition, Key::subDevices) : nullptr;
  const PlistArray* subDevices = entry != nullptr ? entry->array() : nullptr;
  // Checking every entry first lets the search below dereference dictionary() without a test. An
  // empty list passes as well and then ends in the warning about an absent quality.
  const bool dictionaries =
      subDevices != nullptr && std::all_of(subDevices->begin(), subDevices->end(),
                                           [](const PlistValue& v) { return v.dictionary() != nullptr; });
  if (subDevices == nullptr || !dictionaries) {
    Log::devices().warning("Cannot read back aggregate composition");
    return;
  }
  // Finds the first sub-device with drift compensation switched on; a missing or non-numeric entry
  // counts as off. aggregateDescription sets it on the output alone.
  const auto compensated = std::find_if(subDevices->begin(), subDevices->end(), [](const PlistValue& v) {
    const PlistValue* drift = platform::plistEntry(*v.dictionary(), Key::driftCompensation);
    return drift != nullptr && drift->unsigned32().value_or(0) != 0;
  });
  // The end test has to come before the dereference, as no sub-device may have been found.
  const PlistValue* quality =
      compensated == subDevices->end()
          ? nullptr
          : platform::plistEntry(*compensated->dictionary(), Key::driftCompensationQuality);
  // Covers three cases at once: no compensated sub-device, no quality entry, and an entry that is
  // not an unsigned number.
  if (quality == nullptr || !quality->unsigned32()) {
    Log::devices().warning("Drift compensation quality absent from the aggregate composition");
    return;
  }
  const std::uint32_t effective = *quality->unsigned32();
  if (effective == kDriftCompensationMaxQuality) {
    Log::devices().debug("Drift compensation quality applied", {{"quality", "127"}});
    return;
  }
  Log::devices().warning("Drift compensation quality not applied as requested",
                         {{"requested", "127"}, {"effective", effective}});
}

}  // namespace zx4
