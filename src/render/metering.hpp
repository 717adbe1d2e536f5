#pragma once
// Meter arithmetic shared by input, output, track and bus meters: block peak,
// sum of squares, the RMS average, the 4x interpolated true peak and the
// ballistics of the track meters. All values are linear (1.0 = full scale).
// Audio thread: no allocation, one transcendental call per meter and block.

#include <atomic>
#include <cstdint>

namespace zx4::render {

inline constexpr float kRMSTimeConstantSec = 0.3f;
inline constexpr float kClipLevel = 1.0f;

// Largest absolute sample; 0 for an empty block. Not-a-number samples are
// passed over.
float calculatePeak(const float* samples, std::uint32_t count);

// Sum of the squared samples; 0 for an empty block.
float calculateSquaredSum(const float* samples, std::uint32_t count);

// 1 - e^(-dt / tau): the weight of one block in an exponential average.
float calculateEMAAlpha(float dtSeconds, float tauSeconds);

// meanSquare = alpha * x + (1 - alpha) * meanSquare; rms = sqrt(meanSquare).
// A mean square below -200 dBFS becomes 0, so silence reads silence.
void updateRMSEMA(float& meanSquare, float& rms, float blockMeanSquare, float alpha);

// Block peak into `peak`, then the RMS step into `meanSquare` and `rms`. An
// empty block has no mean square, so it leaves the average alone. Returns the
// block's sum of squares.
float updateChannelMetering(const float* samples, std::uint32_t count, std::atomic<float>& peak,
                           std::atomic<float>& meanSquare, std::atomic<float>& rms, float alpha);

// The inter-sample peak of the block by Catmull-Rom interpolation at t = 0.25,
// 0.5 and 0.75 between neighbouring samples, continuing from the last four
// samples of the previous block (`history`, oldest first), which it updates.
float calculateTruePeak(const float* samples, std::uint32_t count, float history[4]);

}  // namespace zx4::render
