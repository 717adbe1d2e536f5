#include "render/metering.hpp"

#include <algorithm>
#include <cmath>

#include "render/simd.hpp"

namespace zx4::render {
namespace {

using simd::Float8;

inline float larger(float candidate, float current) { return candidate > current ? candidate : current; }

// The scalar twins of the vector helpers, so that one template serves both.
ZX4_VECTOR_HELPER void keepLargerMagnitude(float& running, float candidate) {
  running = larger(std::fabs(candidate), running);
}
ZX4_VECTOR_HELPER void keepLargerMagnitude(Float8& running, const Float8& candidate) {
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

ZX4_VECTOR_HELPER void keepLargerVectorSegmentPeak(Float8& running, const float* p) {
  Float8 p0, p1, p2, p3;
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

}  // namespace

ZX4_VECTOR_KERNEL float calculatePeak(const float* samples, std::uint32_t count) {
  // Two vectors of running maxima, so consecutive steps do not wait on
  // each other.
  Float8 first{}, second{};
  std::size_t i = 0;
  for (; i + 2 * simd::kWidth <= count; i += 2 * simd::kWidth) {
    Float8 a, b;
    simd::load(a, samples + i);
    simd::load(b, samples + i + simd::kWidth);
    simd::keepLargerMagnitude(first, a);
    simd::keepLargerMagnitude(second, b);
  }
  simd::keepLarger(first, second);
  float peak = simd::largestLane(first);
  for (; i < count; ++i) peak = larger(std::fabs(samples[i]), peak);
  return peak;
}

ZX4_VECTOR_KERNEL float calculateSquaredSum(const float* samples, std::uint32_t count) {
  Float8 first{}, second{};
  std::size_t i = 0;
  for (; i + 2 * simd::kWidth <= count; i += 2 * simd::kWidth) {
    Float8 a, b;
    simd::load(a, samples + i);
    simd::load(b, samples + i + simd::kWidth);
    first += a * a;
    second += b * b;
  }
  float sum = simd::laneSum(first + second);
  for (; i < count; ++i) sum += samples[i] * samples[i];
  return sum;
}

float calculateEMAAlpha(float dtSeconds, float tauSeconds) {
  return 1.0f - std::exp(-dtSeconds / tauSeconds);
}

void updateRMSEMA(float& meanSquare, float& rms, float blockMeanSquare, float alpha) {
  meanSquare = alpha * blockMeanSquare + (1.0f - alpha) * meanSquare;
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

// Segment i of a block uses samples i-3 .. i, the first three reaching back
// into the previous block's last samples (`history`). The peak is a largest
// magnitude, where a not-a-number value never wins, so a segment measured
// twice changes nothing: every segment is measured eight at a time, the
// first eight from a copy that joins the history to the block and the last
// eight overlapping the ones before when the count is not a multiple of
// eight. Short blocks take the scalar path.
ZX4_VECTOR_KERNEL float calculateTruePeak(const float* samples, std::uint32_t count, float history[4]) {
  if (count == 0) return 0.0f;
  if (count < 2 * simd::kWidth) {
    const float peak = scalarTruePeak(samples, count, history);
    shiftHistory(samples, count, history);
    return peak;
  }

  float joined[simd::kWidth + 3] = {history[1], history[2], history[3]};
  std::copy(samples, samples + simd::kWidth, joined + 3);
  Float8 lanes{};
  keepLargerVectorSegmentPeak(lanes, joined);
  std::size_t i = simd::kWidth;
  for (; i + simd::kWidth <= count; i += simd::kWidth) keepLargerVectorSegmentPeak(lanes, samples + i - 3);
  if (i < count) keepLargerVectorSegmentPeak(lanes, samples + count - simd::kWidth - 3);

  shiftHistory(samples, count, history);
  return simd::largestLane(lanes);
}

}  // namespace zx4::render
