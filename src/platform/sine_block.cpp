#include "platform/sine_block.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace zx4::platform {
namespace {

// Frames are worked on in blocks of this many: the arrays live on the stack
// and the loop over one has a fixed length the compiler can vectorise.
constexpr std::uint32_t kSineBlockFrames = 64;

// Adding 1.5 * 2^52 to a value below 2^51 in magnitude rounds it to an
// integer, which the low bits of the sum's representation then hold.
constexpr double kRoundingShift = 6755399441055744.0;      // 1.5 * 2^52
constexpr double kLargestRoundedQuarters = 2251799813685248.0;  // 2^51

// How far from the approximation std::sin's result may lie: the
// approximation is within 2e-15 of the true sine (argument reduction, the
// first left-out Taylor terms below 5e-17, rounding) and std::sin within
// 2e-16 of it, with a margin of twenty-five on top: 2^-44.
constexpr double kSineMargin = 5.684341886080802e-14;

// The definition, one sample.
float exactSine(double frequency, std::uint64_t frame, double sampleRate) {
  const double cycles = std::fmod(frequency * static_cast<double>(frame) / sampleRate, 1.0);
  return static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles));
}

// sin(2 pi cycles) to within 2e-15, for |cycles| below 2^49. Four times
// the cycles (exact) is split into a whole number of quarter turns q and a
// rest f in [-1/2, 1/2] (exact too), so the sine is +-sin or +-cos of
// (pi/2) f, by q mod 4. Written without branches, in operations every
// x86-64 has on pairs of doubles, so the loop over a block is vectorised.
double approximateSineOfCycles(double cycles) {
  const double quarters = 4.0 * cycles;
  const double shifted = quarters + kRoundingShift;
  const double rest = quarters - (shifted - kRoundingShift);
  const std::uint64_t turns = std::bit_cast<std::uint64_t>(shifted);
  const double r = (std::numbers::pi / 2.0) * rest;
  const double r2 = r * r;
  const double sine =
      r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
          r2 * (1.0 / 6227020800 + r2 * (-1.0 / 1307674368000))))))));
  const double cosine =
      1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
          r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200 + r2 * (1.0 / 20922789888000))))))));
  const std::uint64_t takeCosine = 0 - (turns & 1);  // all ones on odd quarter turns
  const std::uint64_t flipSign = (turns & 2) << 62;   // the sign bit on the second half turn
  const std::uint64_t picked =
      (std::bit_cast<std::uint64_t>(sine) & ~takeCosine) | (std::bit_cast<std::uint64_t>(cosine) & takeCosine);
  return std::bit_cast<double>(picked ^ flipSign);
}

// The cycles grow or shrink steadily across a block whose frames do not
// wrap around (one rounded product and quotient of the frame), so its two
// ends bound them all.
bool withinQuarterTurnSplit(std::uint64_t firstFrame, double firstCycles, double lastCycles) {
  if (firstFrame > std::numeric_limits<std::uint64_t>::max() - kSineBlockFrames) return false;
  return std::fabs(4.0 * firstCycles) < kLargestRoundedQuarters && std::fabs(4.0 * lastCycles) < kLargestRoundedQuarters;
}

// One block. When everything within the margin of the approximation
// rounds to one float, std::sin's result rounds to it as well; otherwise
// (near a rounding boundary or a zero crossing) the definition decides.
void writeSineBlockOf(float* out, std::uint32_t frames, std::uint64_t firstFrame, double sampleRate, float amplitude,
                      double frequency) {
  double values[kSineBlockFrames];
  for (std::uint32_t i = 0; i < kSineBlockFrames; ++i) values[i] = static_cast<double>(firstFrame + i);
  for (double& value : values) value = frequency * value / sampleRate;
  if (!withinQuarterTurnSplit(firstFrame, values[0], values[kSineBlockFrames - 1])) {
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = amplitude * exactSine(frequency, firstFrame + i, sampleRate);
    return;
  }
  for (double& value : values) value = approximateSineOfCycles(value);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double approximate = values[i];
    const auto nearest = static_cast<float>(approximate);
    const bool certain = static_cast<float>(approximate - kSineMargin) == nearest &&
                         static_cast<float>(approximate + kSineMargin) == nearest;
    out[i] = amplitude * (certain ? nearest : exactSine(frequency, firstFrame + i, sampleRate));
  }
}

}  // namespace

void writeSineBlock(float* out, std::uint32_t frames, std::uint64_t firstFrame, double sampleRate, float amplitude,
                    double frequency) {
  for (std::uint32_t done = 0; done < frames; done += kSineBlockFrames) {
    writeSineBlockOf(out + done, std::min(kSineBlockFrames, frames - done), firstFrame + done, sampleRate, amplitude,
                     frequency);
  }
}

}  // namespace zx4::platform
