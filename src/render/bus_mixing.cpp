#include "render/bus_mixing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/metering.hpp"
#include "render/ringbuffer_spmc.hpp"

namespace zx4::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;

// Buses are summed planar (one run per channel) so each send is one
// vectorised multiply-add, then interleaved once into the bus mix buffer.
void mixInto(float* __restrict mix, const float* __restrict track, float weight,
             std::uint32_t frames) {
  for (std::uint32_t k = 0; k < frames; ++k) mix[k] += weight * track[k];
}

void scale(float* __restrict samples, float factor, std::uint32_t frames) {
  for (std::uint32_t k = 0; k < frames; ++k) samples[k] *= factor;
}

void interleave(float* __restrict out, const float* __restrict left,
                const float* __restrict right, std::uint32_t frames) {
  for (std::uint32_t k = 0; k < frames; ++k) {
    out[2 * k] = left[k];
    out[2 * k + 1] = right[k];
  }
}

void addChannel(float* __restrict output, const float* __restrict bus, std::uint32_t channel,
                std::uint32_t frames) {
  const float* source = bus + channel;
  for (std::uint32_t f = 0; f < frames; ++f) output[f] += source[2 * f];
}

bool audible(const BusSourceState& source, bool soloActive) {
  if (!source.enabled || source.mute) return false;
  return !soloActive || source.solo;
}

void mixSources(RenderState* state, const BusState& bus, float* left, float* right,
                std::uint32_t frames) {
  const BusSourceView* view = bus.activeSourceView.load(acquire);
  const bool stereo = bus.channelCount.load(relaxed) != 1;
  const std::uint32_t panMode = state->panLawMode.load(relaxed);
  for (std::uint16_t i = 0; i < view->count; ++i) {
    const BusSourceState& source = view->items[i];
    if (!audible(source, view->hasSoloActive) || source.trackId >= kMaxTracks) continue;
    const TrackState& track = state->tracks[source.trackId];
    if (!track.active.load(acquire)) continue;
    if (!stereo) {
      mixInto(left, track.buffer, source.gain, frames);
      continue;
    }
    float panLeft = 0.0f;
    float panRight = 0.0f;
    panLawGains(panMode, source.pan, panLeft, panRight);
    mixInto(left, track.buffer, source.gain * panLeft, frames);
    mixInto(right, track.buffer, source.gain * panRight, frames);
  }
}

void applyMaster(const BusState& bus, float* left, float* right, std::uint32_t frames) {
  if (bus.masterMute.load(relaxed)) {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    return;
  }
  const float gain = bus.masterGain.load(relaxed);
  if (gain == 1.0f) return;
  scale(left, gain, frames);
  scale(right, gain, frames);
}

void meterBus(BusState& bus, const float* left, const float* right, std::uint32_t frames,
              float alpha) {
  updateChannelMetering(left, frames, bus.peak[0], bus.rmsSquared[0], bus.rms[0], alpha);
  updateChannelMetering(right, frames, bus.peak[1], bus.rmsSquared[1], bus.rms[1], alpha);
  const bool clipped = bus.peak[0].load(relaxed) >= kClipLevel || bus.peak[1].load(relaxed) >= kClipLevel;
  bus.clipDetected.store(clipped, relaxed);
}

void feedBrowserRing(const BusState& bus, const float* interleaved, std::uint32_t frames) {
  const BusConsumerView* consumers = bus.activeConsumerView.load(acquire);
  if (!consumers->hasActiveWsConsumer) return;
  RingBufferSPMC* ring = bus.wsRingBuffer.load(acquire);
  if (ring != nullptr) ringbuffer_write(ring, interleaved, 2 * frames);
}

void processBus(RenderState* state, BusState& bus, float* out, std::uint32_t frames, float alpha) {
  float* left = state->busMixLeft;
  float* right = state->busMixRight;
  std::fill_n(left, frames, 0.0f);
  std::fill_n(right, frames, 0.0f);
  mixSources(state, bus, left, right, frames);
  applyMaster(bus, left, right, frames);
  meterBus(bus, left, right, frames, alpha);
  interleave(out, left, right, frames);
  feedBrowserRing(bus, out, frames);
}

// The bus mix buffer and its size per slot, or null when absent or too
// small for this many frames.
float* busMixBuffer(const RenderState* state, std::uint32_t frames, std::uint32_t& size) {
  if (!state->busBuffersAllocated.load(acquire)) return nullptr;
  float* buffers = state->busBuffers.load(acquire);
  size = state->busBufferSize.load(relaxed);
  if (buffers == nullptr || size < 2 * frames) return nullptr;
  return buffers;
}

void routeBus(RenderState* state, const BusState& bus, const float* mix, std::uint32_t frames) {
  const BusConsumerView* consumers = bus.activeConsumerView.load(acquire);
  if (!consumers->hasActiveHwConsumer) return;
  const std::uint32_t channels = bus.channelCount.load(relaxed) == 1 ? 1 : 2;
  for (std::uint8_t i = 0; i < consumers->count; ++i) {
    const BusConsumerState& consumer = consumers->items[i];
    if (!consumer.enabled || consumer.type != ConsumerType::hwOut) continue;
    const std::uint32_t outputs = std::min<std::uint32_t>(consumer.hwOutputCount, kMaxOutputsPerConsumer);
    for (std::uint32_t n = 0; n < outputs; ++n) {
      const std::uint16_t index = consumer.hwOutputIndices[n];
      if (index >= kMaxChannels) continue;
      const std::uint32_t wanted = consumer.busChannel + n;
      addChannel(state->outputBuffer[index], mix, wanted < channels ? wanted : 0, frames);
    }
  }
}

}  // namespace

void panLawGains(std::uint32_t mode, float pan, float& left, float& right) {
  if (mode == 1) {
    left = (1.0f - pan) / 2.0f;
    right = (1.0f + pan) / 2.0f;
    return;
  }
  if (mode == 2) {
    left = std::sqrt((1.0f - pan) / 2.0f);
    right = std::sqrt((1.0f + pan) / 2.0f);
    return;
  }
  const float theta = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  left = std::cos(theta);
  right = std::sin(theta);
}

void Bus_processAll(RenderState* state, std::uint32_t frames) {
  std::uint32_t size = 0;
  float* buffers = busMixBuffer(state, frames, size);
  if (buffers == nullptr) return;
  const float dt = static_cast<float>(frames) / state->sampleRate.load(relaxed);
  const float alpha = calculateEMAAlpha(dt, kRMSTimeConstantSec);
  // The order may be rewritten while we walk it: its count is read anew each
  // step and a slot that is out of range or inactive is skipped.
  for (std::uint32_t i = 0; i < kMaxBuses && i < state->busProcessingCount.load(relaxed); ++i) {
    const std::uint16_t slot = state->busProcessingOrder[i].load(relaxed);
    if (slot >= kMaxBuses) continue;
    BusState& bus = state->buses[slot];
    if (!bus.active.load(acquire)) continue;
    processBus(state, bus, buffers + std::size_t{slot} * size, frames, alpha);
  }
}

void Bus_routeToHwOutputs(RenderState* state, std::uint32_t frames) {
  std::uint32_t size = 0;
  const float* buffers = busMixBuffer(state, frames, size);
  if (buffers == nullptr) return;
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    const BusState& bus = state->buses[slot];
    if (!bus.active.load(acquire)) continue;
    routeBus(state, bus, buffers + std::size_t{slot} * size, frames);
  }
}

}  // namespace zx4::render
