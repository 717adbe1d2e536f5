#include "engine/status/engine_label_target.hpp"

#include <gtest/gtest.h>

#include "devices/hw_label_detector.hpp"
#include "engine/simulated_engine_fixture.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

class EngineLabelTargetTest : public SimulatedEngineFixture {
 protected:
  EngineLabelTargetTest() {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().hwLabelStore()->load(); });
  }

  HWLabelDetector::DetectionResult detect() {
    return run([&]() -> boost::asio::awaitable<HWLabelDetector::DetectionResult> {
      EngineLabelTarget target(engine_);
      HWLabelDetector detector(target, *engine().hwLabelStore());
      co_return co_await detector.detect(HWLabelDetector::Mode::merge);
    });
  }
};

TEST_F(EngineLabelTargetTest, AnEngineNeverStartedCannotDetect) {
  EXPECT_THROW(detect(), HWLabelDetectionError);
}

TEST_F(EngineLabelTargetTest, DetectionLabelsTheRunningInterface) {
  start(kInterface, kInterface);
  const HWLabelEngineConfiguration configuration =
      run([&]() -> boost::asio::awaitable<HWLabelEngineConfiguration> {
        EngineLabelTarget target(engine_);
        co_return co_await target.labelConfiguration();
      });
  EXPECT_EQ(configuration.inputDeviceId, kInterface);
  EXPECT_EQ(configuration.outputDeviceId, kInterface);
  EXPECT_EQ(configuration.inputChannelCount, 8u);
  EXPECT_EQ(configuration.outputChannelCount, 8u);

  const auto result = detect();
  ASSERT_EQ(result.createdInputs.size(), 8u);
  EXPECT_EQ(result.createdInputs[0].name, "In 1");
  EXPECT_EQ(result.createdInputs[0].hwDeviceName, "Interface");
  EXPECT_EQ(result.createdOutputs.size(), 8u);
}

}  // namespace
}  // namespace zx4
