#include "monitoring/pcm_frame.hpp"

#include <bit>

namespace zx4::PCMFrameEncoder {
namespace {

// Written byte by byte, lowest first, so the frame reads the same on a
// big-endian machine.
char* putLittleEndian(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

std::string encode(std::uint64_t timestampMicros, std::span<const float> samples) {
  std::string frame(kTimestampBytes + 4 * samples.size(), '\0');
  char* out = putLittleEndian(frame.data(), timestampMicros, 8);
  for (const float sample : samples) out = putLittleEndian(out, std::bit_cast<std::uint32_t>(sample), 4);
  return frame;
}

std::shared_ptr<const std::string> encodeShared(std::uint64_t timestampMicros, std::span<const float> samples) {
  return std::make_shared<const std::string>(encode(timestampMicros, samples));
}

}  // namespace zx4::PCMFrameEncoder
