/*
 * Turns the meter settings and the callback length into per-callback factors and hold lengths in
 * samples. Both entry points read the settings through inputsOf and derive the rest in work.
 * MeterCoefficients_refresh keeps the result in the state and reworks it only when an input
 * differs, while MeterCoefficients_compute leaves that cache alone.
 */
#include "render/meter_coefficients.hpp"

#include <cmath>
#include <limits>

#include "render/metering.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_state.hpp"

namespace zx4::render {
namespace {

// Not-a-number settings never compare equal, so they are worked out every
// time, as they were before there was a cache.
bool sameInputs(const MeterCoefficients& cached, const MeterCoefficients& now) {
  // The worked flag keeps a cache that was never filled from matching.
  return cached.worked && cached.frames == now.frames && cached.sampleRate == now.sampleRate &&
         cached.ppmIntegrationTimeSec == now.ppmIntegrationTimeSec &&
         cached.ppmReleaseTimeSec == now.ppmReleaseTimeSec && cached.peakHoldTimeSec == now.peakHoldTimeSec &&
         cached.peakHoldDecayDbSec == now.peakHoldDecayDbSec && cached.clipHoldTimeSec == now.clipHoldTimeSec;
}

MeterCoefficients inputsOf(const RenderState& state, std::uint32_t frames) {
  MeterCoefficients inputs;
  inputs.frames = frames;
  inputs.sampleRate = state.sampleRate.load(relaxed);
  inputs.ppmIntegrationTimeSec = state.ppmIntegrationTimeSec.load(relaxed);
  inputs.ppmReleaseTimeSec = state.ppmReleaseTimeSec.load(relaxed);
  inputs.peakHoldTimeSec = state.peakHoldTimeSec.load(relaxed);
  inputs.peakHoldDecayDbSec = state.peakHoldDecayDbSec.load(relaxed);
  inputs.clipHoldTimeSec = state.clipHoldTimeSec.load(relaxed);
  return inputs;
}

void work(MeterCoefficients& c) {
  // For example, 480 frames at 48000 Hz give 0.01 s; a hold decay of 20 dB per second then falls
  // 0.2 dB per callback, a factor of about 0.977.
  c.dt = static_cast<float>(c.frames) / c.sampleRate;
  c.rmsAlpha = calculateEMAAlpha(c.dt, kRMSTimeConstantSec);
  c.ppmAttackAlpha = calculateEMAAlpha(c.dt, c.ppmIntegrationTimeSec);
  // Falls 20 dB per release time.
  c.ppmReleaseFactor = std::pow(0.1f, c.dt / c.ppmReleaseTimeSec);
  c.peakHoldDecayFactor = std::pow(10.0f, c.dt * c.peakHoldDecayDbSec / -20.0f);
  c.peakHoldSamples = samplesFor(c.sampleRate, c.peakHoldTimeSec);
  c.clipHoldSamples = samplesFor(c.sampleRate, c.clipHoldTimeSec);
  c.worked = true;
}

}  // namespace

std::uint32_t samplesFor(float sampleRate, float seconds) {
  const float samples = sampleRate * seconds;
  // Written as a negation so that not-a-number gives 0 too, like zero and negative products.
  if (!(samples > 0.0f)) return 0;
  // From 2^32 on the value no longer fits and converting it would be undefined, so it is capped;
  // below that, fractions are cut off.
  if (samples >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(samples);
}

MeterCoefficients MeterCoefficients_compute(const RenderState& state, std::uint32_t frames) {
  MeterCoefficients coefficients = inputsOf(state, frames);
  work(coefficients);
  return coefficients;
}

const MeterCoefficients& MeterCoefficients_refresh(RenderState& state, std::uint32_t frames) {
  const MeterCoefficients now = inputsOf(state, frames);
  if (sameInputs(state.meterCoefficients, now)) return state.meterCoefficients;
  // Overwrites the object that earlier calls returned by reference, so their callers see the new
  // values.
  state.meterCoefficients = now;
  work(state.meterCoefficients);
  return state.meterCoefficients;
}

}  // namespace zx4::render
