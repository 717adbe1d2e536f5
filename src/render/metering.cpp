#include "render/metering.hpp"

#include <algorithm>
#include <cmath>

namespace zx4::render {
namespace {

// Independent lanes let the compiler keep one vector of partial results
// without reassociating a single running value.
constexpr std::uint32_t kLanes = 16;

inline float larger(float candidate, float current) { return candidate > current ? candidate : current; }

// |Catmull-Rom| between p1 and p2 at t = 0.25, 0.5, 0.75, and |p1| itself.
inline float segmentPeak(float p0, float p1, float p2, float p3) {
  const float a = p2 - p0;
  const float b = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
  const float c = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
  const float twoP1 = 2.0f * p1;
  const float quarter = 0.5f * (twoP1 + a * 0.25f + b * 0.0625f + c * 0.015625f);
  const float half = 0.5f * (twoP1 + a * 0.5f + b * 0.25f + c * 0.125f);
  const float threeQuarters = 0.5f * (twoP1 + a * 0.75f + b * 0.5625f + c * 0.421875f);
  float peak = std::fabs(p1);
  peak = larger(std::fabs(quarter), peak);
  peak = larger(std::fabs(half), peak);
  return larger(std::fabs(threeQuarters), peak);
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

float calculatePeak(const float* samples, std::uint32_t count) {
  float lanes[kLanes] = {};
  std::uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::uint32_t j = 0; j < kLanes; ++j) lanes[j] = larger(std::fabs(samples[i + j]), lanes[j]);
  }
  float peak = 0.0f;
  for (std::uint32_t j = 0; j < kLanes; ++j) peak = larger(lanes[j], peak);
  for (; i < count; ++i) peak = larger(std::fabs(samples[i]), peak);
  return peak;
}

float calculateSquaredSum(const float* samples, std::uint32_t count) {
  float lanes[kLanes] = {};
  std::uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::uint32_t j = 0; j < kLanes; ++j) lanes[j] += samples[i + j] * samples[i + j];
  }
  float sum = 0.0f;
  for (std::uint32_t j = 0; j < kLanes; ++j) sum += lanes[j];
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

float calculateTruePeak(const float* samples, std::uint32_t count, float history[4]) {
  if (count == 0) return 0.0f;

  // The first three segments reach back into the previous block.
  const std::uint32_t head = std::min<std::uint32_t>(count, 3);
  float joined[6] = {history[1], history[2], history[3]};
  std::copy(samples, samples + head, joined + 3);
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < head; ++i) {
    peak = larger(segmentPeak(joined[i], joined[i + 1], joined[i + 2], joined[i + 3]), peak);
  }

  float lanes[kLanes] = {};
  std::uint32_t i = 3;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::uint32_t j = 0; j < kLanes; ++j) {
      const float* p = samples + i + j - 3;
      lanes[j] = larger(segmentPeak(p[0], p[1], p[2], p[3]), lanes[j]);
    }
  }
  for (std::uint32_t j = 0; j < kLanes; ++j) peak = larger(lanes[j], peak);
  for (; i < count; ++i) {
    const float* p = samples + i - 3;
    peak = larger(segmentPeak(p[0], p[1], p[2], p[3]), peak);
  }

  shiftHistory(samples, count, history);
  return peak;
}

}  // namespace zx4::render
