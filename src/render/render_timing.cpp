/*
 * Turns the start and end ticks of a finished callback into the duration, load, overrun, jitter
 * and sample-time gap figures in the render state. updateCallbackTiming is the path taken per
 * callback: it converts ticks with machTimeToNanos, raises the maxima through raiseMax and passes
 * the previous frame count to countSampleTimeGap. Jitter and gaps are measured against what the
 * callback before stored, so each old value is read before it is replaced. The take and reset
 * functions write the same atomics from the control side.
 */
#include "render/render_timing.hpp"

#include <cmath>
#include <limits>

#include "render/relaxed_order.hpp"

namespace zx4::render {
namespace {

// Callbacks before this one are never counted for jitter or sample-time gaps:
// the device is still settling.
constexpr std::uint64_t kFirstCountedCallback = 11;

void raiseMax(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
  std::uint64_t current = maximum.load(relaxed);
  // A failed exchange reloads `current`, so the loop ends once the stored maximum is at least
  // `value`, and a reset to 0 in between is raised afresh.
  while (value > current && !maximum.compare_exchange_weak(current, value, relaxed)) {
  }
}

// A float nanosecond count truncated into 64 bits, saturated.
std::uint64_t truncatedNanos(float nanos) {
  // Negated so that NaN, as from 0 frames at a rate of 0, also gives 0.
  if (!(nanos > 0.0f)) return 0;
  // The literal is 2^64, the first value the cast below could not represent; infinity stops here
  // too.
  if (nanos >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanos);
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// A cycle follows on where the one before ended: its sample time plus its
// frames, which differ from this cycle's where an audio server changed its
// buffer size in between.
void countSampleTimeGap(RenderState* state, const platform::TimeStamp* timeStamp,
                        std::uint32_t previousFrames, std::uint64_t callbackCount) {
  if (timeStamp == nullptr || (timeStamp->flags & platform::TimeStamp::kSampleTimeValid) == 0) return;
  const double previous = state->lastSampleTime.load(relaxed);
  state->lastSampleTime.store(timeStamp->sampleTime, relaxed);
  // 0.0 means no earlier sample time. The store comes first, so uncounted callbacks still leave a
  // base for the next one.
  if (previous == 0.0 || callbackCount < kFirstCountedCallback) return;
  // After 512 frames at 48000 the next cycle should start at 48512; one at 49024 gives a gap of
  // 512.
  const double gap = timeStamp->sampleTime - (previous + previousFrames);
  if (gap > 0.5 || gap < -0.5) state->sampleTimeGapCount.fetch_add(1, relaxed);
}

}  // namespace

std::uint64_t machTimeToNanos(std::uint64_t ticks) {
  // Numerator in the high half, denominator in the low half; 0 = not read yet.
  // Constant-initialised, so the audio thread never meets a static guard.
  static std::atomic<std::uint64_t> timebase{0};
  std::uint64_t packed = timebase.load(relaxed);
  if (packed == 0) {
    const platform::HostTimebase read = platform::hostTimebase();
    const std::uint32_t denominator = read.denominator == 0 ? 1 : read.denominator;
    // Both halves share one atomic word, so a reader never pairs a numerator with another store's
    // denominator.
    packed = (std::uint64_t{read.numerator} << 32) | denominator;
    timebase.store(packed, relaxed);
  }
  const std::uint64_t numerator = packed >> 32;
  const std::uint64_t denominator = packed & 0xffffffffu;
  if (numerator == denominator) return ticks;
  // The product can exceed 64 bits, hence the wide type. With 125/3, 24 ticks become 1000 ns.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * numerator / denominator);
}

void updateCallbackTiming(RenderState* state, std::uint64_t startTicks, std::uint64_t endTicks,
                          std::uint32_t frames, const platform::TimeStamp* timeStamp) {
  const std::uint64_t duration = machTimeToNanos(endTicks - startTicks);
  state->lastCallbackDurationNs.store(duration, relaxed);
  const std::uint32_t previousFrames = state->lastInNumberFrames.exchange(frames, relaxed);
  const std::uint64_t callbackCount = state->callbackCount.load(relaxed) + 1;
  state->callbackCount.store(callbackCount, std::memory_order_release);
  raiseMax(state->maxCallbackDurationNs, duration);

  // 512 frames at 48000 Hz allow about 10.67 ms.
  const float budget = static_cast<float>(frames) / state->sampleRate.load(relaxed) * 1e9f;
  state->cpuUsagePercent.store(static_cast<float>(duration) / budget * 100.0f, relaxed);
  const std::uint64_t budgetNs = truncatedNanos(budget);
  if (duration > budgetNs) state->budgetOverrunCount.fetch_add(1, relaxed);

  const std::uint64_t previousStart = state->lastCallbackTimestamp.load(relaxed);
  state->lastCallbackTimestamp.store(startTicks, relaxed);
  if (previousStart != 0 && callbackCount >= kFirstCountedCallback) {
    const std::uint64_t interval = machTimeToNanos(startTicks - previousStart);
    raiseMax(state->maxCallbackJitterNs, distance(interval, budgetNs));
  }

  countSampleTimeGap(state, timeStamp, previousFrames, callbackCount);
}

std::uint64_t RenderState_takeMaxCallbackJitterNs(RenderState* state) {
  // Reading and clearing in one step loses no maximum raised in between.
  return state->maxCallbackJitterNs.exchange(0, std::memory_order_relaxed);
}

void RenderState_resetPerformanceCounters(RenderState* state) {
  state->maxCallbackDurationNs.store(0, relaxed);
  state->budgetOverrunCount.store(0, relaxed);
  state->memoryPeakBytes.store(0, relaxed);
}

// callbackCount is left alone, so jitter and gap counting does not go through the settling period
// again.
void RenderState_resetDiagnosticCounters(RenderState* state) {
  state->maxCallbackDurationNs.store(0, relaxed);
  state->budgetOverrunCount.store(0, relaxed);
  state->maxCallbackJitterNs.store(0, relaxed);
  state->sampleTimeGapCount.store(0, relaxed);
  state->xrunCount.store(0, relaxed);
  state->audioUnitRenderErrorCount.store(0, relaxed);
  state->lastAudioUnitRenderError.store(0, relaxed);
}

}  // namespace zx4::render
