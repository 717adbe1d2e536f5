#include "render/metering.hpp"

#include <algorithm>
#include <cmath>

#include "render/simd.hpp"

namespace zx4::render {
namespace {

using simd::Float8;

inline float larger(float candidate, float current) { return candidate > current ? candidate : current; }

// |Catmull-Rom| between p1 and p2 at t = 0.25, 0.5, 0.75, and |p1| itself.
// Written once for scalars and vectors: the same operations in the same order.
template <typename T>
inline T segmentPeak(T p0, T p1, T p2, T p3, T (*absolute)(T), T (*largest)(T, T)) {
  const T a = p2 - p0;
  const T b = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
  const T c = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
  const T twoP1 = 2.0f * p1;
  const T quarter = 0.5f * (twoP1 + a * 0.25f + b * 0.0625f + c * 0.015625f);
  const T half = 0.5f * (twoP1 + a * 0.5f + b * 0.25f + c * 0.125f);
  const T threeQuarters = 0.5f * (twoP1 + a * 0.75f + b * 0.5625f + c * 0.421875f);
  T peak = absolute(p1);
  peak = largest(absolute(quarter), peak);
  peak = largest(absolute(half), peak);
  return largest(absolute(threeQuarters), peak);
}

float scalarAbs(float x) { return std::fabs(x); }
float scalarSegmentPeak(const float* p) { return segmentPeak(p[0], p[1], p[2], p[3], scalarAbs, larger); }

Float8 vectorSegmentPeak(const float* p) {
  return segmentPeak(simd::load(p), simd::load(p + 1), simd::load(p + 2), simd::load(p + 3),
                     simd::abs, simd::larger);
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

}  // namespace

ZX4_VECTOR_KERNEL float calculatePeak(const float* samples, std::uint32_t count) {
  // Two vectors of running maxima, so consecutive steps do not wait on
  // each other.
  Float8 first = simd::splat(0.0f), second = first;
  std::size_t i = 0;
  for (; i + 2 * simd::kWidth <= count; i += 2 * simd::kWidth) {
    first = simd::larger(simd::abs(simd::load(samples + i)), first);
    second = simd::larger(simd::abs(simd::load(samples + i + simd::kWidth)), second);
  }
  float peak = simd::largestLane(simd::larger(second, first));
  for (; i < count; ++i) peak = larger(std::fabs(samples[i]), peak);
  return peak;
}

ZX4_VECTOR_KERNEL float calculateSquaredSum(const float* samples, std::uint32_t count) {
  Float8 first = simd::splat(0.0f), second = first;
  std::size_t i = 0;
  for (; i + 2 * simd::kWidth <= count; i += 2 * simd::kWidth) {
    const Float8 a = simd::load(samples + i);
    const Float8 b = simd::load(samples + i + simd::kWidth);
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

ZX4_VECTOR_KERNEL float calculateTruePeak(const float* samples, std::uint32_t count, float history[4]) {
  if (count == 0) return 0.0f;

  // The first three segments reach back into the previous block.
  const std::uint32_t head = std::min<std::uint32_t>(count, 3);
  float joined[6] = {history[1], history[2], history[3]};
  std::copy(samples, samples + head, joined + 3);
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < head; ++i) peak = larger(scalarSegmentPeak(joined + i), peak);

  // Segment i uses samples i-3 .. i.
  Float8 lanes = simd::splat(0.0f);
  std::size_t i = 3;
  for (; i + simd::kWidth <= count; i += simd::kWidth) {
    lanes = simd::larger(vectorSegmentPeak(samples + i - 3), lanes);
  }
  peak = larger(simd::largestLane(lanes), peak);
  for (; i < count; ++i) peak = larger(scalarSegmentPeak(samples + i - 3), peak);

  shiftHistory(samples, count, history);
  return peak;
}

}  // namespace zx4::render
