/*
 * Mixes a bus's audible tracks into left and right scratch buffers, applies its master mute or
 * gain, meters the result and interleaves it into the bus's slot of one large buffer. From there
 * it can go to a browser ring at once and to hardware outputs in a second step, so Bus_processAll
 * must run before Bus_routeToHwOutputs, with the same frame count. The mixing loops are templates
 * on the vector type, built for three instruction sets and chosen at the call. The scratch buffers
 * belong to the render state, so buses are processed one after another.
 */
#include "render/bus_mixing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/metering.hpp"
#include "render/relaxed_order.hpp"
#include "render/ringbuffer_spmc.hpp"
#include "render/simd.hpp"
#include "render/vector_path.hpp"

namespace zx4::render {
namespace {

constexpr auto acquire = std::memory_order_acquire;

using simd::Float8;

// One audible send of a bus: the track's samples and its channel weights.
struct Send {
  // Points into the track's own buffer, which must stay unchanged until the mix is done.
  const float* samples;
  float left;
  float right;
};

// Adds the sends to `runs` vectors of the mix from frame k on. Each frame's
// sum is a chain of additions, one per send; a run of four vectors a side
// keeps eight chains in flight, so the additions overlap instead of each
// waiting for the one before.
template <typename V, int runs>
ZX4_VECTOR_HELPER void mixStereoRun(float* __restrict left, float* __restrict right, const Send* sends,
                                    std::uint32_t count, std::size_t k) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  // The sums start from what the mix already holds, so the caller has to zero it first.
  V l[runs], r[runs];
  for (int v = 0; v < runs; ++v) {
    simd::load(l[v], left + k + v * width);
    simd::load(r[v], right + k + v * width);
  }
  for (std::uint32_t s = 0; s < count; ++s) {
    for (int v = 0; v < runs; ++v) {
      V t;
      simd::load(t, sends[s].samples + k + v * width);
      l[v] += sends[s].left * t;
      r[v] += sends[s].right * t;
    }
  }
  for (int v = 0; v < runs; ++v) {
    simd::store(left + k + v * width, l[v]);
    simd::store(right + k + v * width, r[v]);
  }
}

// Sums the sends into the zeroed planar mix, all sends per run of frames so
// the mix stays in registers. Each frame is still summed send by send in
// list order, exactly as one pass per send would sum it, whatever the width
// of the vectors.
template <typename V, int runs>
ZX4_VECTOR_HELPER void mixStereoOf(float* __restrict left, float* __restrict right, const Send* sends,
                                   std::uint32_t count, std::uint32_t frames) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  std::size_t k = 0;
  // Each loop takes what the wider one before it left. With Float16 and 45 frames, the run of 64
  // does not fit, two single vectors reach 32, one Float8 reaches 40 and the last 5 frames go one
  // by one.
  for (; k + runs * width <= frames; k += runs * width) mixStereoRun<V, runs>(left, right, sends, count, k);
  for (; k + width <= frames; k += width) mixStereoRun<V, 1>(left, right, sends, count, k);
  for (; k + simd::kWidth <= frames; k += simd::kWidth) mixStereoRun<Float8, 1>(left, right, sends, count, k);
  for (; k < frames; ++k) {
    for (std::uint32_t s = 0; s < count; ++s) {
      left[k] += sends[s].left * sends[s].samples[k];
      right[k] += sends[s].right * sends[s].samples[k];
    }
  }
}

// The mono counterpart keeps two vectors in flight and reads only the left weight of each send,
// which is where mixSources puts the plain gain.
template <typename V>
ZX4_VECTOR_HELPER void mixMonoRun(float* __restrict mix, const Send* sends, std::uint32_t count, std::size_t k) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  V m0, m1;
  simd::load(m0, mix + k);
  simd::load(m1, mix + k + width);
  for (std::uint32_t s = 0; s < count; ++s) {
    V t0, t1;
    simd::load(t0, sends[s].samples + k);
    simd::load(t1, sends[s].samples + k + width);
    m0 += sends[s].left * t0;
    m1 += sends[s].left * t1;
  }
  simd::store(mix + k, m0);
  simd::store(mix + k + width, m1);
}

template <typename V>
ZX4_VECTOR_HELPER void mixMonoOf(float* __restrict mix, const Send* sends, std::uint32_t count,
                                 std::uint32_t frames) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  std::size_t k = 0;
  // There is no single-vector step here: with Float16 and 45 frames, one pair reaches 32, the
  // remaining 13 are too few for a pair of Float8, and all 13 go one by one.
  for (; k + 2 * width <= frames; k += 2 * width) mixMonoRun<V>(mix, sends, count, k);
  for (; k + 2 * simd::kWidth <= frames; k += 2 * simd::kWidth) mixMonoRun<Float8>(mix, sends, count, k);
  for (; k < frames; ++k) {
    for (std::uint32_t s = 0; s < count; ++s) mix[k] += sends[s].left * sends[s].samples[k];
  }
}

using StereoMix = void(float*, float*, const Send*, std::uint32_t, std::uint32_t);
using MonoMix = void(float*, const Send*, std::uint32_t, std::uint32_t);

// The three builds differ only in vector type and target, so a change to the mixing belongs in the
// template, where it reaches all of them.
void mixStereoForBaseline(float* left, float* right, const Send* sends, std::uint32_t count, std::uint32_t frames) {
  mixStereoOf<simd::Float4, 4>(left, right, sends, count, frames);
}
ZX4_FOR_AVX2 void mixStereoForAvx2(float* left, float* right, const Send* sends, std::uint32_t count,
                                   std::uint32_t frames) {
  mixStereoOf<Float8, 4>(left, right, sends, count, frames);
}
ZX4_FOR_AVX512 void mixStereoForAvx512(float* left, float* right, const Send* sends, std::uint32_t count,
                                       std::uint32_t frames) {
  mixStereoOf<simd::Float16, 4>(left, right, sends, count, frames);
}
constexpr KernelBuilds<StereoMix> kMixStereo{mixStereoForBaseline, mixStereoForAvx2, mixStereoForAvx512};

void mixMonoForBaseline(float* mix, const Send* sends, std::uint32_t count, std::uint32_t frames) {
  mixMonoOf<simd::Float4>(mix, sends, count, frames);
}
ZX4_FOR_AVX2 void mixMonoForAvx2(float* mix, const Send* sends, std::uint32_t count, std::uint32_t frames) {
  mixMonoOf<Float8>(mix, sends, count, frames);
}
ZX4_FOR_AVX512 void mixMonoForAvx512(float* mix, const Send* sends, std::uint32_t count, std::uint32_t frames) {
  mixMonoOf<simd::Float16>(mix, sends, count, frames);
}
constexpr KernelBuilds<MonoMix> kMixMono{mixMonoForBaseline, mixMonoForAvx2, mixMonoForAvx512};

void scale(float* __restrict samples, float factor, std::uint32_t frames) {
  for (std::uint32_t k = 0; k < frames; ++k) samples[k] *= factor;
}

// Writes 2 * frames floats; out must not overlap either input, as the restrict qualifiers promise
// the compiler.
ZX4_VECTOR_KERNEL void interleave(float* __restrict out, const float* __restrict left,
                const float* __restrict right, std::uint32_t frames) {
  std::size_t k = 0;
  for (; k + simd::kWidth <= frames; k += simd::kWidth) {
    Float8 l, r;
    simd::load(l, left + k);
    simd::load(r, right + k);
    // Shuffle indices 0 to 7 pick from l and 8 to 15 from r, so this store holds frames 0 to 3 as
    // l0 r0 l1 r1 and so on, and the next one frames 4 to 7.
    simd::store(out + 2 * k, __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    simd::store(out + 2 * k + simd::kWidth, __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
  }
  for (; k < frames; ++k) {
    out[2 * k] = left[k];
    out[2 * k + 1] = right[k];
  }
}

// Adds one channel (0 left, 1 right) of an interleaved bus into an output.
ZX4_VECTOR_KERNEL void addChannel(float* __restrict output, const float* __restrict bus, std::uint32_t channel,
                std::uint32_t frames) {
  std::size_t f = 0;
  for (; f + simd::kWidth <= frames; f += simd::kWidth) {
    Float8 a, b, sum;
    simd::load(a, bus + 2 * f);
    simd::load(b, bus + 2 * f + simd::kWidth);
    simd::load(sum, output + f);
    // The two loads together hold eight left/right pairs: even indices gather the left samples,
    // odd ones the right, matching bus[2 * f + channel] in the scalar tail.
    sum += channel == 0 ? __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14)
                        : __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    simd::store(output + f, sum);
  }
  for (; f < frames; ++f) output[f] += bus[2 * f + channel];
}

// Disabled and mute win over solo: a source that is both muted and soloed stays silent.
bool audible(const BusSourceState& source, bool soloActive) {
  if (!source.enabled || source.mute) return false;
  return !soloActive || source.solo;
}

void mixSources(RenderState* state, const BusState& bus, const SlotSet& fedTracks, float* left, float* right,
                std::uint32_t frames) {
  // The pointer is loaded once, so the count, the solo flag and the items all come from the same
  // view even if another is put in its place during the mix.
  const BusSourceView* view = bus.activeSourceView.load(acquire);
  const bool stereo = bus.channelCount.load(relaxed) != 1;
  const std::uint32_t panMode = state->panLawMode.load(relaxed);
  // Any mode other than 1 and 2 becomes 0, the same grouping panLawGains uses, which also keeps
  // the index into panGains between 0 and 2.
  const std::uint32_t law = panMode == 1 || panMode == 2 ? panMode : 0;
  Send sends[kMaxSourcesPerBus];
  std::uint32_t count = 0;
  for (std::uint16_t i = 0; i < view->count && i < kMaxSourcesPerBus; ++i) {
    const BusSourceState& source = view->items[i];
    if (!audible(source, view->hasSoloActive) || !SlotSet_contains(fedTracks, source.trackId)) continue;
    // At most one send is added per step and the loop stops at kMaxSourcesPerBus, so the array
    // cannot overflow.
    Send& send = sends[count++];
    send.samples = state->tracks[source.trackId].buffer;
    send.left = source.gain;
    send.right = 0.0f;
    // A mono bus ignores pan: its mix goes to the left buffer alone, and the right one keeps the
    // zeros processBus wrote.
    if (!stereo) continue;
    send.left = source.gain * source.panGains[law][0];
    send.right = source.gain * source.panGains[law][1];
  }
  if (stereo) {
    KernelBuilds_current(kMixStereo)(left, right, sends, count, frames);
  } else {
    KernelBuilds_current(kMixMono)(left, sends, count, frames);
  }
}

void applyMaster(const BusState& bus, float* left, float* right, std::uint32_t frames) {
  // Muting clears the samples instead of skipping the bus, so the meters, the browser ring and the
  // outputs that follow all receive silence, not an old block.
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

// Runs after the master stage, so the levels include the master gain and mute. The clip flag is
// rewritten on each call from the two peaks: it is not latched here and clears once both are below
// kClipLevel.
void meterBus(BusState& bus, const float* left, const float* right, std::uint32_t frames,
              float alpha) {
  updateChannelMetering(left, frames, bus.peak[0], bus.rmsSquared[0], bus.rms[0], alpha);
  updateChannelMetering(right, frames, bus.peak[1], bus.rmsSquared[1], bus.rms[1], alpha);
  const bool clipped = bus.peak[0].load(relaxed) >= kClipLevel || bus.peak[1].load(relaxed) >= kClipLevel;
  bus.clipDetected.store(clipped, relaxed);
}

void feedBrowserRing(const BusState& bus, const float* interleaved, std::uint32_t frames) {
  const BusConsumerView* consumers = bus.activeConsumerView.load(acquire);
  // The consumer view is asked first, so a ring nobody listens to is not written.
  if (!consumers->hasActiveWsConsumer) return;
  RingBufferSPMC* ring = bus.wsRingBuffer.load(acquire);
  // The length counts samples, not frames: 512 frames are 1024 floats. A mono bus sends pairs too,
  // with zeros on the right.
  if (ring != nullptr) ringbuffer_write(ring, interleaved, 2 * frames);
}

void processBus(RenderState* state, BusState& bus, const SlotSet& fedTracks, float* out, std::uint32_t frames,
                float alpha) {
  float* left = state->busMixLeft;
  float* right = state->busMixRight;
  // The mixing kernels add to what they find, and the previous bus left its mix in these same
  // buffers.
  std::fill_n(left, frames, 0.0f);
  std::fill_n(right, frames, 0.0f);
  mixSources(state, bus, fedTracks, left, right, frames);
  applyMaster(bus, left, right, frames);
  meterBus(bus, left, right, frames, alpha);
  interleave(out, left, right, frames);
  feedBrowserRing(bus, out, frames);
}

// The bus mix buffer and its size per slot, or null when absent or too
// small for this many frames.
float* busMixBuffer(const RenderState* state, std::uint32_t frames, std::uint32_t& size) {
  // The size is set only past this check, so a caller may use it only when the returned pointer is
  // not null.
  if (!state->busBuffersAllocated.load(acquire)) return nullptr;
  float* buffers = state->busBuffers.load(acquire);
  size = state->busBufferSize.load(relaxed);
  // A slot holds interleaved stereo whatever the bus's channel count, so 512 frames need a size of
  // at least 1024.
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
      // Only this one output is dropped; the consumer's other outputs are still fed.
      if (index >= kMaxChannels) continue;
      const std::uint32_t wanted = consumer.busChannel + n;
      // A channel the bus does not have falls back to channel 0. On a stereo bus with busChannel 1
      // and two outputs, the first gets channel 1 and the second, wanting 2, gets channel 0; on a
      // mono bus every output gets channel 0. The samples are added, so several buses can share an
      // output.
      addChannel(state->outputBuffer[index], mix, wanted < channels ? wanted : 0, frames);
    }
  }
}

}  // namespace

// Expects pan from -1 (left) to 1 (right). Mode 1 is linear and its gains sum to 1: pan 0.5 gives
// 0.25 and 0.75.
void panLawGains(std::uint32_t mode, float pan, float& left, float& right) {
  if (mode == 1) {
    left = (1.0f - pan) / 2.0f;
    right = (1.0f + pan) / 2.0f;
    return;
  }
  // Between the linear law (-6 dB at the centre) and the sine/cosine one
  // (-3 dB): each side's linear share to the power 3/4 gives 0.5^(3/4), -4.5 dB,
  // at the centre and still 1 and 0 at the ends.
  if (mode == 2) {
    // A pan outside -1 to 1 would make one of the bases negative, and pow returns NaN for that
    // with a fractional exponent.
    left = std::pow((1.0f - pan) / 2.0f, 0.75f);
    right = std::pow((1.0f + pan) / 2.0f, 0.75f);
    return;
  }
  // Pan -1 to 1 maps to an angle of 0 to pi/2, so the squares of the two gains sum to 1; at the
  // centre both are about 0.707.
  const float theta = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  left = std::cos(theta);
  right = std::sin(theta);
}

// For a caller without its own track set or meter coefficient: it counts each active track as fed,
// derives the coefficient from the frame count and passes both on.
void Bus_processAll(RenderState* state, std::uint32_t frames) {
  SlotSet activeTracks;
  for (std::uint32_t slot = 0; slot < kMaxTracks; ++slot) {
    if (state->tracks[slot].active.load(acquire)) SlotSet_add(activeTracks, slot);
  }
  Bus_processAll(state, frames, MeterCoefficients_compute(*state, frames).rmsAlpha, activeTracks);
}

void Bus_processAll(RenderState* state, std::uint32_t frames, float alpha, const SlotSet& fedTracks) {
  std::uint32_t size = 0;
  float* buffers = busMixBuffer(state, frames, size);
  if (buffers == nullptr) return;
  // The order may be rewritten while we walk it: its count is read anew each
  // step and a slot that is out of range or inactive is skipped.
  for (std::uint32_t i = 0; i < kMaxBuses && i < state->busProcessingCount.load(relaxed); ++i) {
    const std::uint16_t slot = state->busProcessingOrder[i].load(relaxed);
    if (slot >= kMaxBuses) continue;
    BusState& bus = state->buses[slot];
    if (!bus.active.load(acquire)) continue;
    // The mix is placed by the bus's slot, not by its position in the order, so routing finds it
    // with the same sum: slot 3 at a size of 2048 starts at float 6144.
    processBus(state, bus, fedTracks, buffers + std::size_t{slot} * size, frames, alpha);
  }
}

void Bus_routeToHwOutputs(RenderState* state, std::uint32_t frames) {
  std::uint32_t size = 0;
  const float* buffers = busMixBuffer(state, frames, size);
  if (buffers == nullptr) return;
  SlotMask_forEach(state->liveBuses, [&](std::uint32_t slot) {
    const BusState& bus = state->buses[slot];
    // Returning here leaves only the lambda, so the walk goes on with the next bus.
    if (!bus.active.load(acquire)) return;
    routeBus(state, bus, buffers + std::size_t{slot} * size, frames);
  });
}

}  // namespace zx4::render
