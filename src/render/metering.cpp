#include "render/metering.hpp"

#include <algorithm>
#include <cmath>

#include "render/simd.hpp"
#include "render/vector_path.hpp"

namespace zx4::render {
namespace {

using simd::Float8;

inline float larger(float candidate, float current) { return candidate > current ? candidate : current; }

// The scalar twins of the vector helpers, so that one template serves both.
ZX4_VECTOR_HELPER void keepLargerMagnitude(float& running, float candidate) {
  running = larger(std::fabs(candidate), running);
}
template <typename V>
ZX4_VECTOR_HELPER void keepLargerMagnitude(V& running, const V& candidate) {
  simd::keepLargerMagnitude(running, candidate);
}

// Raises `running` to |p1| and to |Catmull-Rom| between p1 and p2 at t = 0.25,
// 0.5 and 0.75. Written once for scalars and vectors: the same operations in
// the same order.
template <typename T>
ZX4_VECTOR_HELPER void keepLargerSegmentPeak(T& running, const T& p0, const T& p1, const T& p2,
                                             const T& p3) {
  const T a = p2 - p0;
  const T b = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
  const T c = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
  const T twoP1 = 2.0f * p1;
  const T quarter = 0.5f * (twoP1 + a * 0.25f + b * 0.0625f + c * 0.015625f);
  const T half = 0.5f * (twoP1 + a * 0.5f + b * 0.25f + c * 0.125f);
  const T threeQuarters = 0.5f * (twoP1 + a * 0.75f + b * 0.5625f + c * 0.421875f);
  keepLargerMagnitude(running, p1);
  keepLargerMagnitude(running, quarter);
  keepLargerMagnitude(running, half);
  keepLargerMagnitude(running, threeQuarters);
}

// Segment i of a block uses the four samples from p = samples + i - 3 on.
void keepLargerScalarSegmentPeak(float& running, const float* p) {
  keepLargerSegmentPeak(running, p[0], p[1], p[2], p[3]);
}

template <typename V>
ZX4_VECTOR_HELPER void keepLargerVectorSegmentPeak(V& running, const float* p) {
  V p0, p1, p2, p3;
  simd::load(p0, p);
  simd::load(p1, p + 1);
  simd::load(p2, p + 2);
  simd::load(p3, p + 3);
  keepLargerSegmentPeak(running, p0, p1, p2, p3);
}

void shiftHistory(const float* samples, std::uint32_t count, float history[4]) {
  if (count >= 4) {
    std::copy(samples + count - 4, samples + count, history);
    return;
  }
  if (count == 3) {
    history[0] = history[1];
    std::copy(samples, samples + 3, history + 1);
    return;
  }
  if (count == 2) {
    history[0] = history[2];
    history[1] = history[3];
    history[2] = samples[0];
    history[3] = samples[1];
    return;
  }
  history[0] = history[1];
  history[1] = history[2];
  history[2] = history[3];
  history[3] = samples[0];
}

// Every segment one at a time, for blocks too short for the vector path.
float scalarTruePeak(const float* samples, std::uint32_t count, const float history[4]) {
  float joined[2 * simd::kWidth + 3] = {history[1], history[2], history[3]};
  std::copy(samples, samples + count, joined + 3);
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) keepLargerScalarSegmentPeak(peak, joined + i);
  return peak;
}

// Two vectors of running maxima, so consecutive steps do not wait on each
// other. A largest magnitude does not depend on the order its candidates
// are met in, so every width finds the same value.
template <typename V>
ZX4_VECTOR_HELPER float peakOf(const float* samples, std::uint32_t count) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  V first{}, second{};
  std::size_t i = 0;
  for (; i + 2 * width <= count; i += 2 * width) {
    V a, b;
    simd::load(a, samples + i);
    simd::load(b, samples + i + width);
    simd::keepLargerMagnitude(first, a);
    simd::keepLargerMagnitude(second, b);
  }
  simd::keepLarger(first, second);
  float peak = simd::largestLane(first);
  for (; i < count; ++i) peak = larger(std::fabs(samples[i]), peak);
  return peak;
}

// Sixteen running sums, lane j taking the samples at 16n + j, then the low
// and high eight added lane by lane and those eight summed pairwise: the
// same additions in the same order on every path, whichever number of
// vectors holds the sixteen sums.
template <typename V>
ZX4_VECTOR_HELPER float squaredSumOf(const float* samples, std::uint32_t count) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  constexpr std::uint32_t parts = 16 / width;
  V sums[parts] = {};
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (std::uint32_t p = 0; p < parts; ++p) {
      V a;
      simd::load(a, samples + i + p * width);
      sums[p] += a * a;
    }
  }
  float lanes[16];
  for (std::uint32_t p = 0; p < parts; ++p) simd::store(lanes + p * width, sums[p]);
  float pairs[8];
  for (std::uint32_t j = 0; j < 8; ++j) pairs[j] = lanes[j] + lanes[j + 8];
  float sum = ((pairs[0] + pairs[1]) + (pairs[2] + pairs[3])) + ((pairs[4] + pairs[5]) + (pairs[6] + pairs[7]));
  for (; i < count; ++i) sum += samples[i] * samples[i];
  return sum;
}

float peakForBaseline(const float* samples, std::uint32_t count) { return peakOf<simd::Float4>(samples, count); }
ZX4_FOR_AVX2 float peakForAvx2(const float* samples, std::uint32_t count) { return peakOf<Float8>(samples, count); }
ZX4_FOR_AVX512 float peakForAvx512(const float* samples, std::uint32_t count) {
  return peakOf<simd::Float16>(samples, count);
}
constexpr KernelBuilds<float(const float*, std::uint32_t)> kPeak{peakForBaseline, peakForAvx2, peakForAvx512};

float squaredSumForBaseline(const float* samples, std::uint32_t count) {
  return squaredSumOf<simd::Float4>(samples, count);
}
ZX4_FOR_AVX2 float squaredSumForAvx2(const float* samples, std::uint32_t count) {
  return squaredSumOf<Float8>(samples, count);
}
ZX4_FOR_AVX512 float squaredSumForAvx512(const float* samples, std::uint32_t count) {
  return squaredSumOf<simd::Float16>(samples, count);
}
constexpr KernelBuilds<float(const float*, std::uint32_t)> kSquaredSum{squaredSumForBaseline, squaredSumForAvx2,
                                                                        squaredSumForAvx512};

}  // namespace

float calculatePeak(const float* samples, std::uint32_t count) {
  return KernelBuilds_current(kPeak)(samples, count);
}

float calculateSquaredSum(const float* samples, std::uint32_t count) {
  return KernelBuilds_current(kSquaredSum)(samples, count);
}

float calculateEMAAlpha(float dtSeconds, float tauSeconds) {
  return 1.0f - std::exp(-dtSeconds / tauSeconds);
}

// A mean square this small is silence (-200 dBFS). On silence the average
// falls by a factor each step until it reaches the smallest floats, where
// the product rounds back to the value it came from: without this floor a
// silent input would read some -400 dB for ever instead of silence.
constexpr float kSilentMeanSquare = 1e-20f;

void updateRMSEMA(float& meanSquare, float& rms, float blockMeanSquare, float alpha) {
  meanSquare = alpha * blockMeanSquare + (1.0f - alpha) * meanSquare;
  if (meanSquare < kSilentMeanSquare) meanSquare = 0.0f;
  rms = std::sqrt(meanSquare);
}

float updateChannelMetering(const float* samples, std::uint32_t count, std::atomic<float>& peak,
                            std::atomic<float>& meanSquare, std::atomic<float>& rms, float alpha) {
  peak.store(calculatePeak(samples, count), std::memory_order_relaxed);
  if (count == 0) return 0.0f;
  const float sum = calculateSquaredSum(samples, count);
  float state = meanSquare.load(std::memory_order_relaxed);
  float level = 0.0f;
  updateRMSEMA(state, level, sum / static_cast<float>(count), alpha);
  meanSquare.store(state, std::memory_order_relaxed);
  rms.store(level, std::memory_order_relaxed);
  return sum;
}

namespace {

// Segments 0 to count - 1, `width` at a time; count is at least 2 * width.
template <typename V>
ZX4_VECTOR_HELPER float lanesTruePeak(const float* samples, std::uint32_t count, const float history[4]) {
  constexpr std::uint32_t width = simd::Lanes<V>::count;
  float joined[width + 3] = {history[1], history[2], history[3]};
  std::copy(samples, samples + width, joined + 3);
  V lanes{};
  keepLargerVectorSegmentPeak(lanes, joined);
  std::size_t i = width;
  for (; i + width <= count; i += width) keepLargerVectorSegmentPeak(lanes, samples + i - 3);
  if (i < count) keepLargerVectorSegmentPeak(lanes, samples + count - width - 3);
  return simd::largestLane(lanes);
}

template <typename V>
ZX4_VECTOR_HELPER float truePeakOf(const float* samples, std::uint32_t count, float history[4]) {
  if (count == 0) return 0.0f;
  float peak = 0.0f;
  if (count >= 2 * simd::Lanes<V>::count) {
    peak = lanesTruePeak<V>(samples, count, history);
  } else if (count >= 2 * simd::kWidth) {
    peak = lanesTruePeak<Float8>(samples, count, history);
  } else {
    peak = scalarTruePeak(samples, count, history);
  }
  shiftHistory(samples, count, history);
  return peak;
}

float truePeakForBaseline(const float* samples, std::uint32_t count, float history[4]) {
  return truePeakOf<simd::Float4>(samples, count, history);
}
ZX4_FOR_AVX2 float truePeakForAvx2(const float* samples, std::uint32_t count, float history[4]) {
  return truePeakOf<Float8>(samples, count, history);
}
ZX4_FOR_AVX512 float truePeakForAvx512(const float* samples, std::uint32_t count, float history[4]) {
  return truePeakOf<simd::Float16>(samples, count, history);
}
constexpr KernelBuilds<float(const float*, std::uint32_t, float[4])> kTruePeak{
    truePeakForBaseline, truePeakForAvx2, truePeakForAvx512};

}  // namespace

// Segment i of a block uses samples i-3 .. i, the first three reaching back
// into the previous block's last samples (`history`). The peak is a largest
// magnitude, where a not-a-number value never wins, so a segment measured
// twice changes nothing: every segment is measured a vector's width at a
// time, the first ones from a copy that joins the history to the block and
// the last ones overlapping those before when the count is not a multiple of
// the width. Short blocks take the scalar path.
float calculateTruePeak(const float* samples, std::uint32_t count, float history[4]) {
  return KernelBuilds_current(kTruePeak)(samples, count, history);
}

}  // namespace zx4::render
