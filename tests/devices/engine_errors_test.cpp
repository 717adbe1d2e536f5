/*
 * Pins the sentences that AudioEngineError builds for several failures, and the values of a few
 * audio constants. The sentences are compared whole, so a change in wording or number formatting
 * fails here.
 */
#include "devices/audio_engine_error.hpp"

#include <gtest/gtest.h>

#include "devices/audio_constants.hpp"

namespace zx4 {
namespace {

TEST(AudioEngineError, Sentences) {
  // The two startFailed rows show that a given explanation takes the place of the status number,
  // and 44100.5 shows that the fraction of a rate is dropped.
  const std::pair<AudioEngineError, std::string> cases[] = {
      {AudioEngineError::instanceCreationFailed(-3), "Failed to create audio unit instance: -3"},
      {AudioEngineError::propertyError(-10851, "Render Callback"),
       "Failed to set property 'Render Callback': -10851"},
      {AudioEngineError::initializationFailed(7), "Failed to initialize audio unit: 7"},
      {AudioEngineError::startFailed(0), "Failed to start audio unit: 0"},
      {AudioEngineError::startFailed(2003329396, "the JACK server \"studio\" refused ZX4's port \"zx4:in_8\""),
       "Failed to start audio unit: the JACK server \"studio\" refused ZX4's port \"zx4:in_8\""},
      {AudioEngineError::sampleRateNotSupported(44100.5, "48000"),
       "Sample rate 44100 Hz not supported by device. Supported: 48000"},
      {AudioEngineError::componentNotFound(), "Audio component not found"},
      {AudioEngineError::microphonePermissionDenied(),
       "Microphone permission denied. Please allow microphone access for the user that runs zx4 "
       "(membership of the audio group)"},
  };
  for (const auto& [error, sentence] : cases) EXPECT_EQ(error.what(), sentence);
  EXPECT_EQ(AudioEngineError::propertyError(-1, "Device").status(), -1);
  // 1e300 is far above the signed 64-bit range, where a plain cast would be undefined; the text
  // must show the largest such integer instead.
  EXPECT_EQ(AudioEngineError::sampleRateNotSupported(1e300, "x").what(),
            std::string("Sample rate 9223372036854775807 Hz not supported by device. Supported: x"));
}

TEST(EngineConstants, RatesAndMonitorDepth) {
  EXPECT_EQ(Constants::Audio::supportedSampleRates.size(), 8u);
  EXPECT_EQ(Constants::Audio::supportedSampleRates.front(), 32000.0);
  EXPECT_EQ(Constants::Audio::supportedSampleRates.back(), 384000.0);
  // Equals the first supported rate above, 32000, at which 16 ms is 512 frames.
  EXPECT_EQ(Constants::MonitorJitter::slowestSampleRate, 32000.0);
  EXPECT_EQ(Constants::MonitorJitter::minDepthMs, 16);
}

}  // namespace
}  // namespace zx4
