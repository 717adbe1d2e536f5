#pragma once
// The engine's writes of the block-wide settings: the stream format of the
// run, the meter constants, the monitoring flag, the renderer the callback
// pulls input through, and the counters a new run starts from.
//
// Engine side only. The scalars are relaxed: the callback reads each one on
// its own and a value one buffer late is harmless. The renderer is published
// with release, so the callback that acquires it sees the unit it belongs to.

#include <cstdint>

#include "platform/audio_io.hpp"

namespace zx4::render {

struct RenderState;

// The shape of the stream a run of the output unit renders.
struct StreamFormat {
  float sampleRate = 0;
  std::uint32_t inputChannelCount = 0;
  std::uint32_t outputChannelCount = 0;
  std::uint32_t inputChannelOffset = 0;
};

void RenderState_setStreamFormat(RenderState* state, const StreamFormat& format);
StreamFormat RenderState_streamFormat(const RenderState* state);

// Meter ballistics in seconds (decay in dB per second), by meter, and the
// pan law the buses mix with.
struct MeterConstants {
  float ppmIntegrationTimeSec = 0, ppmReleaseTimeSec = 0;
  float peakHoldTimeSec = 0, peakHoldDecayDbSec = 0;
  float clipHoldTimeSec = 0;
  std::uint32_t panLawMode = 0;  // 0 sine/cosine (-3 dB), 1 linear (-6 dB), 2 power 3/4 (-4.5 dB)
};

void RenderState_setMeterConstants(RenderState* state, const MeterConstants& constants);

void RenderState_setMonitoringEnabled(RenderState* state, bool enabled);
bool RenderState_monitoringEnabled(const RenderState* state);

std::uint32_t RenderState_samplesProcessed(const RenderState* state);

// Null once the unit is stopped, before it is disposed.
void RenderState_setInputRenderer(RenderState* state, platform::InputRenderer* renderer);

// The timing and error counters back to zero, and the sample-time series
// ended, for a new run of the unit.
void RenderState_resetRunCounters(RenderState* state);

}  // namespace zx4::render
