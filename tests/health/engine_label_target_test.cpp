/*
 * Ties label detection and the label service to an AudioEngine on simulated hardware through
 * EngineLabelTarget. Detection works from the running devices and channel counts that the target
 * reports, and a changed label reaches the engine's tracks through the same target. The label
 * store is loaded in the fixture's constructor, before a test uses it.
 */
#include "engine/status/engine_label_target.hpp"

#include <gtest/gtest.h>

#include "devices/hw_label_detector.hpp"
#include "devices/hw_label_service.hpp"
#include "health/label_test_support.hpp"
#include "engine/simulated_engine_fixture.hpp"
#include "settings/hw_label_store.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

class EngineLabelTargetTest : public SimulatedEngineFixture {
 protected:
  EngineLabelTargetTest() {
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).hwLabelStore()->load(); });
  }

  // Runs a whole detection in merge mode. Target and detector live in the coroutine frame, so they
  // last until the awaited result is there.
  HWLabelDetector::DetectionResult detect() {
    return run([&]() -> boost::asio::awaitable<HWLabelDetector::DetectionResult> {
      EngineLabelTarget target(engine_);
      HWLabelDetector detector(target, *AudioEngineTestPeer(engine()).hwLabelStore());
      co_return co_await detector.detect(HWLabelDetector::Mode::merge);
    });
  }
};

TEST_F(EngineLabelTargetTest, AnEngineNeverStartedCannotDetect) {
  // Without a start there is no running device to label, so detection throws rather than returning
  // an empty result.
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

// Inputs one-to-one, then an input label moved to another channel: the
// track hears the new channel from the next buffer on. The simulated
// Interface plays a sine on its first input only; the others are silent.
TEST_F(EngineLabelTargetTest, MovingAnInputLabelMakesItsTrackHearTheNewChannel) {
  start(kInterface, kInterface);
  std::vector<std::string> events;
  HWLabelService service(AudioEngineTestPeer(engine()).hwLabelStore(), std::make_shared<EngineLabelTarget>(engine_),
                         std::make_shared<LabelTests::RecordingBroadcaster>(events));
  const HWLabel voice = LabelTests::makeLabel("Voice", HWType::input, 2);
  run(service.createLabel(voice));
  const std::uint16_t track = run([&]() -> boost::asio::awaitable<std::uint16_t> {
    co_return (co_await engine().createTrack(std::nullopt, std::nullopt, "FR"))->id;
  });
  run([&]() -> boost::asio::awaitable<void> { co_await engine().assignHwInputsOneToOne(); });
  // Track ids start at 1 and slots at 0, hence track - 1. The reference stays on the live slot, so
  // each load below sees the current value.
  const auto& slot = engine().renderState().state()->tracks[track - 1];

  // Channel 2 is silent, so a peak of exactly 0 shows that the track does not hear the sine on
  // channel 0 yet.
  hardware().renderBuffers(4);
  EXPECT_EQ(slot.hwInputIndex.load(), 2);
  EXPECT_EQ(slot.peak.load(), 0.0f);

  run(service.updateLabel(voice.id, {HWLabelChanges::HWIndex{0}}));
  hardware().renderBuffers(4);
  EXPECT_EQ(slot.hwInputIndex.load(), 0);
  // A sine at -6 dBFS peaks near 0.5, so a track that hears it passes 0.25 with room to spare.
  EXPECT_GT(slot.peak.load(), 0.25f);  // the -6 dBFS sine
}

}  // namespace
}  // namespace zx4
