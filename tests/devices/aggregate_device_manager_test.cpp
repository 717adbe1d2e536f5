/*
 * Runs the aggregate device manager against simulated audio hardware and checks the devices, the
 * log and the errors that result. Preparing takes an input, an output, a rate and a buffer size;
 * it either returns one of the given ids or sets up both devices and joins them in a new
 * aggregate. The tests then read the hardware back directly, so they do not rely on the manager's
 * own account. Faults are injected into the hardware before the call they should affect. Log
 * captures are made before the action they observe, and their messages show the order of the
 * steps.
 */
#include "devices/aggregate_device_manager.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "devices/aggregate_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/log_capture.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
namespace Key = platform::AggregateKey;
namespace Selector = platform::Selector;

class AggregateDeviceManagerTest : public ::testing::Test {
 protected:
  // The manager and the tests share one hardware object, so what the manager writes can be read
  // back here. Device ids are looked up by UID because the hardware assigns them.
  AggregateDeviceManagerTest() : hardware_(std::make_shared<platform::AudioHardware>(machine())), manager_(hardware_) {
    interface_ = hardware_->deviceWithUID("if");
    speakers_ = hardware_->deviceWithUID("spk");
    sameClock_ = hardware_->deviceWithUID("same");
  }

  // Static, because it is called while the members are still being initialised. The last argument
  // sets the clock: the interface and "same" share 1 and the speakers have 2, which gives a pair
  // that needs drift compensation and one that does not. The speakers' short rate list is what
  // makes 96000 Hz refusable.
  static platform::DeviceSetSpec machine() {
    auto speakers = test::physicalDevice("Speakers", "spk", 0, 2, 2);
    speakers.sampleRates = {{44100, 44100}, {48000, 48000}};
    return test::machineOf({test::physicalDevice("Interface", "if", 8, 8, 1), speakers,
                            test::physicalDevice("Same Clock", "same", 0, 2, 1)});
  }

  // Expects a device that answers: the value is dereferenced without a check.
  double rateOf(std::uint32_t device) {
    return *hardware_->read<double>(device, {Selector::nominalSampleRate}).value;
  }
  std::uint32_t bufferOf(std::uint32_t device) {
    return *hardware_->read<std::uint32_t>(device, {Selector::bufferFrameSize}).value;
  }

  // Must stay ahead of the manager, which is constructed from it.
  std::shared_ptr<platform::AudioHardware> hardware_;
  AggregateDeviceManager manager_;
  std::uint32_t interface_ = 0;
  std::uint32_t speakers_ = 0;
  std::uint32_t sameClock_ = 0;
};

TEST_F(AggregateDeviceManagerTest, BuildsTheBridgeWithTheInputAsClockMaster) {
  const test::LogCapture log;
  // Starting values are 48000 Hz and 512 frames, so 44100 and 256 show that both devices were
  // really written.
  const auto id = manager_.prepareDevice(interface_, speakers_, 44100.0, 256);
  EXPECT_EQ(id, manager_.aggregateDeviceID());
  EXPECT_TRUE(manager_.aggregateActive());
  EXPECT_EQ(manager_.expectedSubDeviceCount(), 2);
  ASSERT_TRUE(manager_.aggregateDeviceUID().has_value());
  const std::string uid = *manager_.aggregateDeviceUID();
  EXPECT_TRUE(std::regex_match(uid, std::regex("ZX4_Aggregate_[0-9A-F]{8}"))) << uid;

  // The output is listed first, yet the input is the master. Drift compensation goes to the device
  // that is not the master, here the speakers, and the master's entry carries no drift keys.
  const PlistDictionary expected{
      {"uid", uid},
      {"name", "ZX4 Audio Bridge"},
      {"private", true},
      {"subdevices", PlistArray{PlistDictionary{{"uid", "spk"}, {"drift", 1}, {"drift quality", 127u}},
                                PlistDictionary{{"uid", "if"}}}},
      {"master", "if"}};
  EXPECT_EQ(DeviceQueryHelper::getAggregateComposition(*hardware_, id), expected);
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(*hardware_, id), "ZX4 Audio Bridge");
  // The speakers have no inputs, so the 8 channels are those of the interface.
  EXPECT_EQ(DeviceQueryHelper::getChannelCount(*hardware_, id, platform::Scope::input), 8u);  // output device first
  EXPECT_EQ(rateOf(interface_), 44100.0);
  EXPECT_EQ(rateOf(speakers_), 44100.0);
  EXPECT_EQ(bufferOf(interface_), 256u);
  EXPECT_EQ(bufferOf(speakers_), 256u);
  EXPECT_TRUE(manager_.clockAdvisory().crossClock);

  // The order matters: UIDs are resolved and both devices configured before the aggregate is
  // verified, and the drift quality is read back before success is logged.
  const std::vector<std::string> expectedSteps{
      "Creating ZX4 aggregate device", "Two independent clocks", "Device UIDs resolved",
      "Sub-device sample rate set", "Sub-device sample rate set", "Sub-device buffer size set",
      "Sub-device buffer size set", "Aggregate verified: all sub-devices active",
      "Drift compensation quality applied", "ZX4 aggregate device created"};
  EXPECT_EQ(log.messages(), expectedSteps);
  // The advisory's detail has to fit on one log line.
  EXPECT_EQ(log.value("Two independent clocks", "detail").find('\n'), std::string::npos);
  EXPECT_EQ(log.value("ZX4 aggregate device created", "masterClock"), "input (if)");
  EXPECT_EQ(log.value("ZX4 aggregate device created", "driftCompensation"), "output (spk)");

  manager_.destroyAggregateDevice();
  EXPECT_EQ(manager_.aggregateDeviceID(), 0u);
  EXPECT_FALSE(manager_.aggregateDeviceUID().has_value());
  EXPECT_EQ(manager_.clockAdvisory(), ClockAdvisory::singleClock());
  // The hardware no longer knows the id, so the aggregate is gone and not merely forgotten by the
  // manager.
  EXPECT_EQ(DeviceQueryHelper::getDeviceName(*hardware_, id), std::nullopt);
}

TEST_F(AggregateDeviceManagerTest, DevicesOnOneClockShareAnAggregateWithoutDriftCompensation) {
  const test::LogCapture log;
  const auto id = manager_.prepareDevice(interface_, sameClock_, 48000.0, 512);
  // Sharing a clock does not avoid the aggregate, since input and output are still two devices; it
  // just removes the drift keys and the advisory.
  ASSERT_NE(id, sameClock_);
  ASSERT_TRUE(manager_.aggregateActive());
  const auto composition = DeviceQueryHelper::getAggregateComposition(*hardware_, id);
  EXPECT_EQ(*platform::plistEntry(*composition, "subdevices"),
            PlistValue(PlistArray{PlistDictionary{{"uid", "same"}}, PlistDictionary{{"uid", "if"}}}));
  EXPECT_EQ(manager_.clockAdvisory(), ClockAdvisory::singleClock());
  // With no compensation requested, a missing quality is expected and must not raise a warning.
  EXPECT_EQ(log.count("Drift compensation quality absent from the aggregate composition"), 0);
  EXPECT_EQ(log.value("ZX4 aggregate device created", "driftCompensation"), "none (shared clock domain)");
}

TEST_F(AggregateDeviceManagerTest, NoAggregateWhenOneDeviceServes) {
  const test::LogCapture log;
  // An id of 0 means the device was not specified. The other id is returned as given, and with
  // neither the result is 0.
  EXPECT_EQ(manager_.prepareDevice(0, 0, 48000, 512), 0u);
  EXPECT_EQ(manager_.prepareDevice(0, 7, 48000, 512), 7u);
  EXPECT_EQ(manager_.prepareDevice(7, 0, 48000, 512), 7u);
  // A rate and buffer size different from the current ones are asked for, so the unchanged values
  // below prove that nothing was written on this path.
  EXPECT_EQ(manager_.prepareDevice(interface_, interface_, 96000, 64), interface_);
  EXPECT_EQ(rateOf(interface_), 48000.0);  // untouched
  EXPECT_EQ(bufferOf(interface_), 512u);
  EXPECT_FALSE(manager_.aggregateActive());
  // Two, because the call with both ids at 0 counts as a missing input, as does the call with 0
  // and 7.
  EXPECT_EQ(log.count("No input specified, using output device"), 2);
  EXPECT_EQ(log.count("No output specified, using input device"), 1);
  EXPECT_EQ(log.value("No ZX4 aggregate needed", "reason"), "sameDevice");
  EXPECT_EQ(log.value("No ZX4 aggregate needed", "deviceUsed"), std::to_string(interface_));
}

TEST_F(AggregateDeviceManagerTest, ZeroRateAndBufferSkipTheirWrites) {
  const test::LogCapture log;
  // Zero stands for "leave as it is": the aggregate is still built, with the devices' current
  // settings.
  manager_.prepareDevice(interface_, speakers_, 0, 0);
  EXPECT_TRUE(manager_.aggregateActive());
  EXPECT_EQ(log.count("Sub-device sample rate set"), 0);
  EXPECT_EQ(log.count("Sub-device buffer size set"), 0);
}

TEST_F(AggregateDeviceManagerTest, ARefusedRateSetsNothing) {
  try {
    manager_.prepareDevice(interface_, speakers_, 96000, 256);
    // Reached when nothing was thrown, so a rate that was accepted fails the test.
    FAIL();
  } catch (const AudioEngineError& error) {
    // Only the device lacking the rate is named; the interface does not appear in the list.
    EXPECT_STREQ(error.what(),
                 "Sample rate 96000 Hz not supported by device. Supported: Speakers: 44100, 48000");
  }
  // The rate is checked against both devices before anything is written, so the buffer size is
  // untouched and the device list still has its three entries, with no aggregate added.
  EXPECT_EQ(bufferOf(interface_), 512u);
  EXPECT_EQ(hardware_->read<std::vector<std::uint32_t>>(platform::kSystemObject, {Selector::devices})
                .value->size(),
            3u);
}

TEST_F(AggregateDeviceManagerTest, AnExistingAggregateThatIsNotAskedForIsRefused) {
  auto set = machine();
  auto pair = test::physicalDevice("Studio Mix", "mix", 0, 0);
  // Sub-device UIDs are what make this device an aggregate; its own channel counts are zero.
  pair.subDeviceUIDs = {"spk", "same"};
  set.devices.push_back(pair);
  const auto hardware = std::make_shared<platform::AudioHardware>(set);
  AggregateDeviceManager manager(hardware);
  const test::LogCapture log;
  // An aggregate is not nested in another one, even when it is the output the caller chose. The
  // log names the device, its id and its kind so that the refusal can be understood.
  EXPECT_THROW(manager.prepareDevice(hardware->deviceWithUID("if"), hardware->deviceWithUID("mix"), 48000, 512),
               AggregateDeviceError);
  EXPECT_EQ(log.value("Aggregation refused", "output"),
            "\"Studio Mix\" (device " + std::to_string(hardware->deviceWithUID("mix")) + ", aggregate)");
  EXPECT_NE(log.value("Aggregation refused", "reason").find("is already an aggregate device"), std::string::npos);
}

TEST_F(AggregateDeviceManagerTest, ACreationRefusedByTheHardwareLeavesNoAggregate) {
  // The fault hits the creation itself, which comes after the sub-devices have been configured;
  // that is why their new rate remains below.
  hardware_->injectFault(platform::HardwareFault{platform::HardwareCall::createAggregate, -67, 1});
  try {
    manager_.prepareDevice(interface_, speakers_, 44100, 256);
    FAIL();
  } catch (const AggregateDeviceError& error) {
    EXPECT_EQ(error.kind(), AggregateDeviceErrorCase::creationFailed);
    EXPECT_STREQ(error.what(), "Failed to create aggregate device: OSStatus -67");
  }
  // A failed creation must leave the id at 0, or a later destroy would act on an aggregate that
  // does not exist.
  EXPECT_EQ(manager_.aggregateDeviceID(), 0u);
  EXPECT_FALSE(manager_.aggregateActive());
  EXPECT_TRUE(manager_.aggregateDeviceUID().has_value());  // the UID it tried
  EXPECT_EQ(rateOf(speakers_), 44100.0);                    // what was set stays set
}

TEST_F(AggregateDeviceManagerTest, AnAggregateMissingASubDeviceIsReportedAndStillUsed) {
  // Killed after its id was looked up, so the manager is asked for a device that can no longer
  // become active.
  hardware_->killDevice(speakers_);
  const test::LogCapture log;
  const auto id = manager_.prepareDevice(interface_, speakers_, 48000, 512);
  // One active device of two is a warning, not an error: the id is returned and remains the
  // manager's own.
  EXPECT_EQ(id, manager_.aggregateDeviceID());
  EXPECT_EQ(log.value("Incomplete aggregate device", "expected"), "2");
  EXPECT_EQ(log.value("Incomplete aggregate device", "active"), "1");
}

TEST_F(AggregateDeviceManagerTest, FailuresToSetASubDeviceAreWarningsOnly) {
  // Only the buffer size write on the speakers fails, with status -3. Unlike an unsupported rate,
  // this does not stop the preparation.
  hardware_->injectFault(platform::PropertyFault{speakers_, Selector::bufferFrameSize, {},
                                                 platform::PropertyOperation::set, -3});
  const test::LogCapture log;
  manager_.prepareDevice(interface_, speakers_, 48000, 128);
  EXPECT_TRUE(manager_.aggregateActive());
  EXPECT_EQ(log.value("Failed to set buffer size on sub-device", "status"), "-3");
  EXPECT_EQ(log.value("Failed to set buffer size on sub-device", "deviceId"), std::to_string(speakers_));
}

TEST_F(AggregateDeviceManagerTest, DriftQualityCheckReadsTheComposition) {
  // An aggregate made directly on the hardware lets the check run on compositions the manager
  // would not write itself.
  auto set = machine();
  auto pair = test::physicalDevice("Pair", "pair", 0, 0);
  pair.subDeviceUIDs = {"spk", "if"};
  set.devices.push_back(pair);
  const auto hardware = std::make_shared<platform::AudioHardware>(set);
  AggregateDeviceManager manager(hardware);
  const auto id = hardware->deviceWithUID("pair");
  // An unreadable composition is one with no sub-device list, a list of the wrong type, or an
  // entry that is not a dictionary. Quality counts as absent when no entry has drift on, or when
  // one has it on without a quality. A quality of 64 is a mismatch, as 127 is what gets requested.
  // An entry without drift, like "a", does not hide the one after it.
  const std::pair<std::optional<PlistDictionary>, std::string> cases[] = {
      {PlistDictionary{}, "Cannot read back aggregate composition"},
      {PlistDictionary{{"subdevices", "x"}}, "Cannot read back aggregate composition"},
      {PlistDictionary{{"subdevices", PlistArray{PlistValue(3)}}}, "Cannot read back aggregate composition"},
      {PlistDictionary{{"subdevices", PlistArray{PlistDictionary{{"drift", 0}}}}},
       "Drift compensation quality absent from the aggregate composition"},
      {PlistDictionary{{"subdevices", PlistArray{PlistDictionary{{"drift", 1}}}}},
       "Drift compensation quality absent from the aggregate composition"},
      {PlistDictionary{{"subdevices", PlistArray{PlistDictionary{{"uid", "a"}},
                                                 PlistDictionary{{"drift", 1}, {"drift quality", 64}}}}},
       "Drift compensation quality not applied as requested"},
      {PlistDictionary{{"subdevices", PlistArray{PlistDictionary{{"drift", 1}, {"drift quality", 127}}}}},
       "Drift compensation quality applied"},
  };
  for (const auto& [composition, message] : cases) {
    hardware->overrideProperty(id, {Selector::composition}, *composition);
    // A fresh capture per case keeps earlier messages out, so the comparison also proves that
    // exactly one message was logged.
    const test::LogCapture log;
    manager.verifyDriftCompensationQuality(id);
    EXPECT_EQ(log.messages(), std::vector<std::string>{message});
  }
  const test::LogCapture log;
  manager.verifyDriftCompensationQuality(hardware->deviceWithUID("if"));  // no composition at all
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot read back aggregate composition"});
}

TEST_F(AggregateDeviceManagerTest, DestroyingNothingOnlyResetsTheAdvisory) {
  const test::LogCapture log;
  manager_.destroyAggregateDevice();
  // With no aggregate there is nothing to destroy, and the call stays silent, so it can be made
  // without checking first.
  EXPECT_TRUE(log.messages().empty());
  // Set before the preparation but aimed at destruction, so the aggregate is still created
  // normally.
  hardware_->injectFault(platform::HardwareFault{platform::HardwareCall::destroyAggregate, -9, 1});
  manager_.prepareDevice(interface_, speakers_, 48000, 512);
  manager_.destroyAggregateDevice();
  EXPECT_EQ(log.value("Failed to destroy aggregate device", "status"), "-9");
  // Keeping the id after a failed destroy would leave the manager tied to an aggregate it has
  // given up.
  EXPECT_EQ(manager_.aggregateDeviceID(), 0u);  // forgotten all the same
}

}  // namespace
}  // namespace zx4
