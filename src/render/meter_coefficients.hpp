#pragma once
// The per-callback constants of the meters: the RMS and PPM weights, the
// PPM and peak-hold fall factors and the hold lengths in samples. They
// depend only on the callback's frame count, the sample rate and the meter
// settings, so the audio thread works them out again only when one of those
// changed, not with exp and pow on every callback.

#include <cstdint>

namespace zx4::render {

struct RenderState;

struct MeterCoefficients {
  // What the values below were worked out from.
  std::uint32_t frames = 0;
  float sampleRate = 0.0f;
  float ppmIntegrationTimeSec = 0.0f;
  float ppmReleaseTimeSec = 0.0f;
  float peakHoldTimeSec = 0.0f;
  float peakHoldDecayDbSec = 0.0f;
  float clipHoldTimeSec = 0.0f;
  bool worked = false;

  float dt = 0.0f;                   // seconds in one callback
  float rmsAlpha = 0.0f;             // weight of one block in the RMS average
  float ppmAttackAlpha = 0.0f;       // weight of a louder block in the PPM
  float ppmReleaseFactor = 0.0f;     // PPM fall over one callback
  float peakHoldDecayFactor = 0.0f;  // peak-hold fall over one callback
  std::uint32_t peakHoldSamples = 0;
  std::uint32_t clipHoldSamples = 0;
};

// Seconds times rate as a sample count, saturated into 32 bits.
std::uint32_t samplesFor(float sampleRate, float seconds);

// The coefficients for `frames` under the block's current settings.
MeterCoefficients MeterCoefficients_compute(const RenderState& state, std::uint32_t frames);

// Audio thread: the block's cached coefficients, worked out again first if
// the frame count or a setting differs from what they were worked out from.
const MeterCoefficients& MeterCoefficients_refresh(RenderState& state, std::uint32_t frames);

}  // namespace zx4::render
