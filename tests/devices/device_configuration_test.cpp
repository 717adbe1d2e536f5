/*
 * Checks how a chosen device gets its sample rate and buffer size, and how it becomes the current
 * device of an output unit. The settings go through three steps: prepare a plan, write the buffer
 * size, read back what the hardware really runs at. What counts is the value read back, not the
 * value asked for. The tests bend single properties with overrides and faults to reach the
 * clamping, mismatch and failure paths, and compare both the returned HardwareConfig and the log.
 */
#include "devices/device_configuration.hpp"

#include <gtest/gtest.h>

#include "devices/aggregate_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/log_capture.hpp"
#include "platform/audio_component.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

namespace Selector = platform::Selector;

// Each test gets its own simulated machine, so overrides and faults left in place by one test
// cannot reach the next.
class DeviceConfigurationTest : public ::testing::Test {
 protected:
  DeviceConfigurationTest() : hardware_(std::make_shared<platform::AudioHardware>(machine())), manager_(hardware_) {
    interface_ = hardware_->deviceWithUID("if");
    speakers_ = hardware_->deviceWithUID("spk");
    platform::newComponentInstance(hardware_, platform::findNextComponent(*hardware_, nullptr, {}), unit_);
  }

  // Static because the constructor calls it while hardware_ is still being initialized. The
  // interface offers 44100, 48000 and 96000 Hz and buffers of 32 to 4096 frames, the limits the
  // tests below push against. Studio Mix is an aggregate that exists before the manager creates
  // any.
  static platform::DeviceSetSpec machine() {
    auto interface = test::physicalDevice("Interface", "if", 8, 8, 1);
    interface.sampleRates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    interface.bufferSizeRange = {32, 4096};
    auto existing = test::physicalDevice("Studio Mix", "mix", 0, 0);
    existing.subDeviceUIDs = {"spk", "if"};
    return test::machineOf({interface, test::physicalDevice("Speakers", "spk", 0, 2, 2), existing});
  }

  // Keeps the order the steps depend on: the plan comes first and may throw, and the same plan
  // then feeds both the write and the read-back. isAggregate stands for a private aggregate made
  // by the manager, so the existing Studio Mix is passed with false.
  HardwareConfig configure(std::uint32_t device, double rate, std::uint32_t buffer,
                           bool isAggregate = false) {
    const HardwarePlan plan = DeviceConfiguration::prepareHardwareSettings(*hardware_, device, isAggregate, rate, buffer);
    DeviceConfiguration::writeBufferSize(*hardware_, plan);
    return DeviceConfiguration::readBackHardwareSettings(*hardware_, plan);
  }

  // Declared first because members are initialized in this order and manager_ is built from
  // hardware_.
  std::shared_ptr<platform::AudioHardware> hardware_;
  AggregateDeviceManager manager_;
  std::unique_ptr<platform::OutputUnit> unit_;
  std::uint32_t interface_ = 0;
  std::uint32_t speakers_ = 0;
};

TEST_F(DeviceConfigurationTest, BufferSizeIsClampedToTheDeviceRangeAndReadBack) {
  struct Row {
    std::uint32_t requested;
    std::uint32_t effective;
    const char* clampMessage;
  };
  // The limits themselves, 32 and 4096, must pass without a warning. A null clampMessage marks the
  // rows where nothing is clamped.
  const Row rows[] = {{16, 32, "Buffer size below minimum, clamping"},
                      {8192, 4096, "Buffer size above maximum, clamping"},
                      {256, 256, nullptr},
                      {32, 32, nullptr},
                      {4096, 4096, nullptr}};
  for (const auto& row : rows) {
    // A fresh capture for each row keeps messages of earlier rows out of the counts.
    const test::LogCapture log;
    EXPECT_EQ(configure(interface_, 48000, row.requested), (HardwareConfig{row.effective, 48000.0}));
    // Reads the device directly, so the test does not rest on the returned config alone.
    EXPECT_EQ(*hardware_->read<std::uint32_t>(interface_, {Selector::bufferFrameSize}).value, row.effective);
    if (row.clampMessage != nullptr) {
      EXPECT_EQ(log.value(row.clampMessage, "requested"), std::to_string(row.requested));
      // The comparison uses the size first asked for, not the clamped one: a request of 16 that
      // runs at 32 is reported as different.
      EXPECT_EQ(log.value("Buffer size differs from requested", "effective"), std::to_string(row.effective));
    } else {
      EXPECT_EQ(log.count("Buffer size differs from requested"), 0);
    }
    EXPECT_EQ(log.value("Buffer size configured", "requested"), std::to_string(row.requested));
  }
}

TEST_F(DeviceConfigurationTest, UndefinedRangeBoundsAreIgnored) {
  // The lower bound is not a number and the upper one, 1e12, does not fit in 32 bits, so neither
  // may be used for clamping. The override changes only what is read; the device still refuses
  // sizes below its own minimum. The request of 16 therefore goes through unclamped, is rejected,
  // and the buffer stays at 512.
  hardware_->overrideProperty(interface_, {Selector::bufferFrameSizeRange},
                              platform::ValueRange{std::nan(""), 1e12});
  const test::LogCapture log;
  EXPECT_EQ(configure(interface_, 48000, 16).bufferSize, 512u);  // the device refuses 16
  EXPECT_EQ(log.count("Buffer size below minimum, clamping"), 0);
  EXPECT_EQ(log.count("Could not set buffer size"), 1);
  EXPECT_EQ(log.value("Could not set buffer size", "reason"), "the device does not run at that size");
  EXPECT_EQ(log.value("Could not set buffer size", "status"), "");
}

TEST_F(DeviceConfigurationTest, TheRateReadBackIsTheEffectiveRate) {
  const test::LogCapture log;
  EXPECT_EQ(configure(interface_, 96000, 512).sampleRate, 96000.0);
  EXPECT_EQ(log.count("Sample rate mismatch after set"), 0);

  hardware_->injectFault(platform::PropertyFault{interface_, Selector::nominalSampleRate, {},
                                                 platform::PropertyOperation::set, -5, 1});
  // The set fails, yet the device is found at 44100.4. That is 0.4 Hz from the request and inside
  // the tolerance, so no mismatch is logged, but the exact value is returned.
  hardware_->overrideProperty(interface_, {Selector::nominalSampleRate}, 44100.4);
  EXPECT_EQ(configure(interface_, 44100, 512).sampleRate, 44100.4);  // within 1 Hz
  EXPECT_EQ(log.value("Could not set hardware sample rate", "requested"), "44100.0");
  EXPECT_EQ(log.count("Sample rate mismatch after set"), 0);

  // Now the device is 3900 Hz off the request. This is logged and the real rate returned; it does
  // not throw.
  hardware_->overrideProperty(interface_, {Selector::nominalSampleRate}, 48000.0);
  EXPECT_EQ(configure(interface_, 44100, 512).sampleRate, 48000.0);
  EXPECT_EQ(log.value("Sample rate mismatch after set", "actual"), "48000");
}

TEST_F(DeviceConfigurationTest, FailedReadBacksReportTheAskedValues) {
  // With both reads failing there is nothing to report but the request, so the config falls back
  // to the asked 128 frames and 44100 Hz.
  hardware_->injectFault(platform::PropertyFault{interface_, Selector::nominalSampleRate, {},
                                                 platform::PropertyOperation::get, -1});
  hardware_->injectFault(platform::PropertyFault{interface_, Selector::bufferFrameSize, {},
                                                 platform::PropertyOperation::get, -1});
  EXPECT_EQ(configure(interface_, 44100, 128), (HardwareConfig{128, 44100.0}));
}

TEST_F(DeviceConfigurationTest, AnUnofferedRateIsRefusedBeforeAnythingIsWritten) {
  try {
    configure(interface_, 88200, 64);
    FAIL();
  } catch (const AudioEngineError& error) {
    EXPECT_STREQ(error.what(),
                 "Sample rate 88200 Hz not supported by device. Supported: 44100, 48000, 96000");
  }
  // The refusal comes from the planning step, before writeBufferSize() runs, so the buffer keeps
  // its 512 frames and not the 64 asked for.
  EXPECT_EQ(*hardware_->read<std::uint32_t>(interface_, {Selector::bufferFrameSize}).value, 512u);
}

TEST_F(DeviceConfigurationTest, APrivateAggregateIsOnlyReadBack) {
  // prepareDevice() has already settled the rate and buffer, 44100 and 256. The later request for
  // 96000 and 1024 must change neither, though the mismatch is still logged.
  const auto bridge = manager_.prepareDevice(interface_, speakers_, 44100, 256);
  const test::LogCapture log;
  EXPECT_EQ(configure(bridge, 96000, 1024, true), (HardwareConfig{256, 44100.0}));
  EXPECT_EQ(log.count("Aggregate device: skipping SR set (sub-devices already configured)"), 1);
  EXPECT_EQ(log.count("Aggregate device: skipping buffer set (sub-devices already configured)"), 1);
  EXPECT_EQ(log.count("Sample rate not supported by device"), 0);
  EXPECT_EQ(log.value("Sample rate mismatch after set", "actual"), "44100");
}

TEST_F(DeviceConfigurationTest, AnExistingAggregateIsConfiguredLikeAPhysicalDevice) {
  const auto mix = hardware_->deviceWithUID("mix");
  const test::LogCapture log;
  EXPECT_EQ(configure(mix, 96000, 8192), (HardwareConfig{4096, 96000.0}));
  EXPECT_EQ(log.count("Buffer size above maximum, clamping"), 1);
}

TEST_F(DeviceConfigurationTest, ConfigureDeviceMakesThePlannedDeviceCurrent) {
  const test::LogCapture log;
  // With 0 for both devices there is nothing to plan: the call returns 0 and leaves the unit
  // alone.
  EXPECT_EQ(DeviceConfiguration::configureDevice(*unit_, manager_, 0, 0, 48000, 512), 0u);
  EXPECT_EQ(log.count("Device set on Audio Unit"), 0);
  const auto current =
      DeviceConfiguration::configureDevice(*unit_, manager_, interface_, speakers_, 48000, 512);
  EXPECT_EQ(current, manager_.aggregateDeviceID());
  EXPECT_EQ(unit_->currentDevice(), current);
  EXPECT_EQ(log.value("Device set on Audio Unit", "deviceId"), std::to_string(manager_.aggregateDeviceID()));
}

TEST_F(DeviceConfigurationTest, ConfigureDevicePassesRefusalsOnAndNamesAUnitFailure) {
  // This runs before the unit fault is injected, so the exception can only come from planning, and
  // it arrives with its own type.
  EXPECT_THROW(DeviceConfiguration::configureDevice(*unit_, manager_, interface_,
                                                    hardware_->deviceWithUID("mix") + 100, 48000, 512),
               AggregateDeviceError);  // an unknown output has no UID
  hardware_->injectFault(platform::UnitFault{platform::UnitCall::setProperty,
                                             platform::UnitProperty::currentDevice, {}, {}, -10851, 1});
  const test::LogCapture log;
  try {
    // Input and output are the same device, so no aggregate is needed and planning succeeds. The
    // failure then comes from the unit, wrapped in an AudioEngineError that names the property and
    // keeps the status.
    DeviceConfiguration::configureDevice(*unit_, manager_, interface_, interface_, 48000, 512);
    FAIL();
  } catch (const AudioEngineError& error) {
    EXPECT_EQ(error.kind(), AudioEngineErrorCase::propertyError);
    EXPECT_STREQ(error.what(), "Failed to set property 'Device': -10851");
  }
  EXPECT_EQ(log.value("Failed to set current device", "status"), "-10851");
}

}  // namespace
}  // namespace zx4
