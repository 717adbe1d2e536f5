/*
 * Takes a track's samples through one callback: gain, threshold gate, meters, then the track's
 * ring. The peak that feedTrack finds while copying is handed to gateTrack and updateTrackMeters,
 * so they need not search the buffer for it again. The gate marks openings and closings with ring
 * positions, and it takes the ring's current write position to be that of this buffer's first
 * sample. So gateTrack has to run before writeTrackToRingBuffer, or the marks would lie one buffer
 * late. The state lives in TrackSlotState, mostly in relaxed atomics; the release stores that
 * raise gate events publish the marks written before them.
 */
#include "render/track_processing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/gate_mark.hpp"
#include "render/metering.hpp"
#include "render/relaxed_order.hpp"
#include "render/simd.hpp"
#include "render/vector_path.hpp"

namespace zx4::render {
namespace {

void applyGain(float* __restrict samples, std::uint32_t count, float gain) {
  for (std::uint32_t i = 0; i < count; ++i) samples[i] *= gain;
}

// Copies the samples times the gain and returns the largest magnitude of the
// copy: the product of each sample, as applyGain forms it, in one pass.
template <typename V>
ZX4_VECTOR_HELPER float copyWithGainOf(float* __restrict destination, const float* __restrict source,
                                       std::uint32_t count, float gain) {
  // Each pass takes two vectors and keeps a running maximum for each, so neither comparison waits
  // for the other's result. With eight lanes and 20 samples, one pass covers samples 0 to 15 and
  // the scalar loop does the last four.
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  V first{}, second{};
  std::size_t i = 0;
  for (; i + 2 * width <= count; i += 2 * width) {
    V a, b;
    simd::load(a, source + i);
    simd::load(b, source + i + width);
    a *= gain;
    b *= gain;
    simd::store(destination + i, a);
    simd::store(destination + i + width, b);
    simd::keepLargerMagnitude(first, a);
    simd::keepLargerMagnitude(second, b);
  }
  // With fewer than two vectors' worth of samples both maxima are still zero here, so the peak
  // starts from zero and a count of 0 returns 0.
  simd::keepLarger(first, second);
  float peak = simd::largestLane(first);
  for (; i < count; ++i) {
    destination[i] = source[i] * gain;
    const float magnitude = std::fabs(destination[i]);
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

using CopyWithGain = float(float*, const float*, std::uint32_t, float);

float copyWithGainForBaseline(float* destination, const float* source, std::uint32_t count, float gain) {
  return copyWithGainOf<simd::Float4>(destination, source, count, gain);
}
ZX4_FOR_AVX2 float copyWithGainForAvx2(float* destination, const float* source, std::uint32_t count, float gain) {
  return copyWithGainOf<simd::Float8>(destination, source, count, gain);
}
ZX4_FOR_AVX512 float copyWithGainForAvx512(float* destination, const float* source, std::uint32_t count,
                                           float gain) {
  return copyWithGainOf<simd::Float16>(destination, source, count, gain);
}
// The template is inlined into each wrapper and so compiled for that wrapper's instruction set.
// feedTrack picks one of the three through KernelBuilds_current.
constexpr KernelBuilds<CopyWithGain> kCopyWithGain{copyWithGainForBaseline, copyWithGainForAvx2,
                                                   copyWithGainForAvx512};

// Timers saturate instead of wrapping, so a very long gate time still ends.
std::uint32_t advanced(std::uint32_t timer, std::uint32_t frames) {
  // Added in 64 bits so that the cap sees the true sum: 4294967290 + 256 would wrap to 250 in 32
  // bits, but here becomes 4294967295.
  const std::uint64_t sum = std::uint64_t{timer} + frames;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// Subtracts one buffer from a hold timer; true when the hold has just ended.
bool countDown(std::atomic<std::uint32_t>& timer, std::uint32_t frames) {
  // Zero means no hold is running, so the end of a hold is reported once. With 300 left and
  // buffers of 256, the first call leaves 44 and the second stores 0 and returns true.
  const std::uint32_t left = timer.load(relaxed);
  if (left == 0) return false;
  if (left <= frames) {
    timer.store(0, relaxed);
    return true;
  }
  timer.store(left - frames, relaxed);
  return false;
}

// Where this buffer's first sample goes in the track's ring: the ring is
// fed after the gate has run, and only this thread moves its write position.
std::uint64_t ringPositionOfThisBuffer(const TrackSlotState& track) {
  const RingBufferSPMC* ring = track.ringBuffer.load(std::memory_order_acquire);
  return ring == nullptr ? kNoRingPosition : ring->writePos.load(relaxed);
}

// The opening is numbered and published with the ring position where its
// attack began. An older opening the heartbeat has not taken yet keeps its
// mark: the take that heartbeat starts begins there and runs through this
// one.
void raiseOpening(TrackSlotState& track) {
  std::uint64_t onset = track.attackOnsetPosition.load(relaxed);
  if (onset == kNoRingPosition) onset = ringPositionOfThisBuffer(track);  // ring attached mid-attack
  const std::uint16_t number = nextOpening(track.latestOpening.load(relaxed));
  std::uint64_t none = kNoGateMark;
  // The exchange succeeds only while no mark is waiting. On failure it overwrites its expected
  // value, which is why that is a local copy.
  track.openingOnset.compare_exchange_strong(none, GateMark::pack(onset, number), relaxed);
  // The mark is stored before these release stores, so a thread that takes the flag with acquire
  // ordering also sees the mark and the number.
  track.latestOpening.store(number, std::memory_order_release);
  track.recordingJustStarted.store(true, std::memory_order_release);
}

// The close is published with the ring position just past this buffer,
// which the ring is fed after the gate has run (the take ends with the
// release tail and holds nothing of what follows), and with the number of
// the opening it closes. The oldest close not yet taken keeps its mark, as
// the oldest opening does.
void raiseClosing(TrackSlotState& track, std::uint32_t frames) {
  const std::uint64_t position = ringPositionOfThisBuffer(track);
  // The end is exclusive: a buffer of 256 written from 10240 ends at 10496. Without a ring the
  // marker value is passed on as it is, since adding frames to it would make it look like a real
  // position.
  const std::uint64_t end = position == kNoRingPosition ? kNoRingPosition : position + frames;
  const std::uint64_t mark = GateMark::pack(end, track.latestOpening.load(relaxed));
  std::uint64_t none = kNoGateMark;
  track.closingEnd.compare_exchange_strong(none, mark, relaxed);
  // Unlike closingEnd this is overwritten by each close. After two closes that nobody has taken,
  // closingEnd holds the first and this the second.
  track.latestClosingEnd.store(mark, relaxed);
  track.recordingJustStopped.store(true, std::memory_order_release);
}

void runAttack(TrackSlotState& track, float peak, float threshold, std::uint32_t frames) {
  // Negated so that a comparison with a not-a-number counts as quiet. One quiet buffer discards
  // the attack so far, so the loud buffers must be consecutive.
  if (!(peak > threshold)) {
    track.gatePhase.store(GatePhase::idle, relaxed);
    track.attackTimerSamples.store(0, relaxed);
    return;
  }
  track.gatePhase.store(GatePhase::attack, relaxed);
  const std::uint32_t before = track.attackTimerSamples.load(relaxed);
  // A zero timer identifies the attack's first loud buffer. The position has to be saved now,
  // because the ring's write position will have moved on by the time the gate opens.
  if (before == 0) track.attackOnsetPosition.store(ringPositionOfThisBuffer(track), relaxed);
  const std::uint32_t timer = advanced(before, frames);
  track.attackTimerSamples.store(timer, relaxed);
  // With an attack time of 600 and buffers of 256 the timer reads 256, 512, 768, so the gate opens
  // on the third loud buffer. An attack time of 0 opens it on the first.
  if (timer < track.attackTimeSamples.load(relaxed)) return;

  std::uint32_t expected = TrackRecordingState::armed;
  if (!track.trackState.compare_exchange_strong(expected, TrackRecordingState::recording, relaxed)) return;
  track.gatePhase.store(GatePhase::recording, relaxed);
  track.attackTimerSamples.store(0, relaxed);
  track.releaseTimerSamples.store(0, relaxed);
  // Counting begins with the next buffer, in runRelease; the attack, including this buffer, is not
  // in the count.
  track.recordedSamples.store(0, relaxed);
  raiseOpening(track);
}

void runRelease(TrackSlotState& track, float peak, float threshold, std::uint32_t frames) {
  // Added before the level is tested, so the release tail is counted as well.
  track.recordedSamples.fetch_add(frames, relaxed);
  // A peak equal to the threshold keeps an open gate open, though it would not open a closed one.
  // Any such buffer restarts the release from zero.
  if (!(peak < threshold)) {
    track.gatePhase.store(GatePhase::recording, relaxed);
    track.releaseTimerSamples.store(0, relaxed);
    return;
  }
  track.gatePhase.store(GatePhase::release, relaxed);
  const std::uint32_t timer = advanced(track.releaseTimerSamples.load(relaxed), frames);
  track.releaseTimerSamples.store(timer, relaxed);
  if (timer < track.releaseTimeSamples.load(relaxed)) return;

  // The track returns to armed, not idle, so it can open again and its ring goes on being fed,
  // starting with this very buffer.
  std::uint32_t expected = TrackRecordingState::recording;
  if (!track.trackState.compare_exchange_strong(expected, TrackRecordingState::armed, relaxed)) return;
  track.gatePhase.store(GatePhase::idle, relaxed);
  track.attackTimerSamples.store(0, relaxed);
  track.releaseTimerSamples.store(0, relaxed);
  raiseClosing(track, frames);
}

void updateClipHold(TrackSlotState& track, float truePeak, std::uint32_t frames, std::uint32_t holdSamples) {
  if (truePeak >= kClipLevel) {
    track.clipDetected.store(true, relaxed);
    track.clipHoldTimer.store(holdSamples, relaxed);
    return;
  }
  // The flag drops in the buffer where the hold runs out; a new clip before then restarts the full
  // hold.
  if (countDown(track.clipHoldTimer, frames)) track.clipDetected.store(false, relaxed);
}

void updatePPM(TrackSlotState& track, float peak, const MeterCoefficients& c) {
  const float ppm = track.ppm.load(relaxed);
  if (peak > ppm) {
    const float alpha = c.ppmAttackAlpha;
    // Moves part of the way to the peak: from 0.2 towards 1.0 with an alpha of 0.25 gives 0.4.
    track.ppm.store(alpha * peak + (1.0f - alpha) * ppm, relaxed);
    return;
  }
  // Never below the current peak.
  const float fallen = ppm * c.ppmReleaseFactor;
  track.ppm.store(std::max(fallen, peak), relaxed);
}

void updatePeakHold(TrackSlotState& track, float peak, std::uint32_t frames, const MeterCoefficients& c) {
  const float held = track.peakHold.load(relaxed);
  if (peak > held) {
    track.peakHold.store(peak, relaxed);
    track.peakHoldTimer.store(c.peakHoldSamples, relaxed);
    return;
  }
  // The held value stays put through the buffer in which the timer reaches zero, and starts to
  // fall in the next one.
  if (track.peakHoldTimer.load(relaxed) != 0) {
    countDown(track.peakHoldTimer, frames);
    return;
  }
  const float fallen = held * c.peakHoldDecayFactor;
  track.peakHold.store(std::max(fallen, peak), relaxed);
}

void runGate(TrackSlotState& track, float peak, float threshold, std::uint32_t frames) {
  // The state is read once. The engine may change it before the transition, which is why runAttack
  // and runRelease check it again with their exchange.
  switch (track.trackState.load(relaxed)) {
    case TrackRecordingState::armed:
      runAttack(track, peak, threshold, frames);
      return;
    case TrackRecordingState::recording:
      runRelease(track, peak, threshold, frames);
      return;
    case TrackRecordingState::manualRecording:
      // Manual recording ignores the level and raises no gate events.
      track.recordedSamples.fetch_add(frames, relaxed);
      track.gatePhase.store(GatePhase::recording, relaxed);
      return;
    default:
      track.gatePhase.store(GatePhase::idle, relaxed);
      return;
  }
}

}  // namespace

float processTrack(TrackSlotState& track, std::uint32_t frames) {
  const float gain = track.gain.load(relaxed);
  if (gain != 1.0f && frames != 0) applyGain(track.buffer, frames, gain);

  const float peak = calculatePeak(track.buffer, frames);
  gateTrack(track, peak, frames);
  return peak;
}

float feedTrack(TrackSlotState& track, const float* input, std::uint32_t frames) {
  const float gain = track.gain.load(relaxed);
  if (input == nullptr) {
    std::fill_n(track.buffer, frames, 0.0f);
    // Silence goes through the gain too, which gives what processTrack would give for a buffer of
    // zeros.
    if (gain != 1.0f && frames != 0) applyGain(track.buffer, frames, gain);
    return calculatePeak(track.buffer, frames);
  }
  if (gain == 1.0f) {
    std::copy_n(input, frames, track.buffer);
    return calculatePeak(track.buffer, frames);
  }
  // The kernel's pointers are declared not to alias, so the input must not overlap the slot's
  // buffer.
  return KernelBuilds_current(kCopyWithGain)(track.buffer, input, frames, gain);
}

void gateTrack(TrackSlotState& track, float peak, std::uint32_t frames) {
  const float threshold = track.threshold.load(relaxed);
  // Stored whatever state the track is in, so an idle track reports its level against the
  // threshold too.
  track.thresholdExceeded.store(peak > threshold, relaxed);
  runGate(track, peak, threshold, frames);
}

void updateTrackMetering(TrackSlotState& track, std::uint32_t frames, const RenderState& state) {
  updateTrackMeters(track, frames, calculatePeak(track.buffer, frames), MeterCoefficients_compute(state, frames));
}

void updateTrackMeters(TrackSlotState& track, std::uint32_t frames, float peak, const MeterCoefficients& c) {
  track.peak.store(peak, relaxed);
  const float truePeak = calculateTruePeak(track.buffer, frames, track.truePeakHistory);
  track.truePeak.store(truePeak, relaxed);
  updateClipHold(track, truePeak, frames, c.clipHoldSamples);

  // An empty buffer would divide by zero, and the stored mean square goes into the next callback's
  // average, so it is left as it was.
  if (frames != 0) {
    float meanSquare = track.rmsSquared.load(relaxed);
    float rms = 0.0f;
    const float blockMeanSquare = calculateSquaredSum(track.buffer, frames) / static_cast<float>(frames);
    updateRMSEMA(meanSquare, rms, blockMeanSquare, c.rmsAlpha);
    track.rmsSquared.store(meanSquare, relaxed);
    track.rms.store(rms, relaxed);
  }

  updatePPM(track, peak, c);
  updatePeakHold(track, peak, frames, c);
}

void prefetchTrackRingWrite(const TrackSlotState& track, std::uint32_t frames) {
  const RingBufferSPMC* ring = track.ringBuffer.load(std::memory_order_acquire);
  // The same test as in writeTrackToRingBuffer, so no lines are fetched for a ring that is not
  // being fed.
  if (ring == nullptr || track.trackState.load(relaxed) == TrackRecordingState::idle) return;
  ringbuffer_prefetch_write(ring, frames);
}

void writeTrackToRingBuffer(TrackSlotState& track, std::uint32_t frames) {
  RingBufferSPMC* ring = track.ringBuffer.load(std::memory_order_acquire);
  if (ring == nullptr || track.trackState.load(relaxed) == TrackRecordingState::idle) return;
  // The result is dropped because an overrun does not stop the write; the lapped consumer finds
  // out on its next read.
  ringbuffer_write(ring, track.buffer, frames);
}

}  // namespace zx4::render
