/*
 * Turns float samples into packed integers, limiting and scaling each one and then storing its
 * bytes singly, lowest first, so the result does not depend on the machine's byte order. The depth
 * is chosen once, outside the loops.
 */
#include "recording/pcm_converter.hpp"

namespace zx4::PCMConverter {
namespace {

// The comparison order matters: NaN fails `x < 1` and so gives +k.
inline std::int32_t limitAndScale(float x, float k) {
  const float scaled = x < 1.0f ? (x >= -1.0f ? x * k : -k) : k;
  return static_cast<std::int32_t>(scaled);
}

}  // namespace

std::size_t convert(std::span<const float> samples, BitDepth bitDepth, std::uint8_t* destination) {
  const auto k = static_cast<float>(fullScale(bitDepth));
  std::uint8_t* out = destination;
  if (bitDepth == BitDepth::int16) {
    for (const float x : samples) {
      const auto value = static_cast<std::uint32_t>(limitAndScale(x, k));
      out[0] = static_cast<std::uint8_t>(value);
      out[1] = static_cast<std::uint8_t>(value >> 8);
      out += 2;
    }
  } else {
    for (const float x : samples) {
      // The unsigned cast keeps the two's complement bits for the shifts: a value of -1 becomes
      // 0xFFFFFFFF and is stored as FF FF FF.
      const auto value = static_cast<std::uint32_t>(limitAndScale(x, k));
      out[0] = static_cast<std::uint8_t>(value);
      out[1] = static_cast<std::uint8_t>(value >> 8);
      out[2] = static_cast<std::uint8_t>(value >> 16);
      out += 3;
    }
  }
  return static_cast<std::size_t>(out - destination);
}

}  // namespace zx4::PCMConverter
