#include "monitoring/pcm_frame.hpp"

#include <bit>
#include <cstring>

namespace zx4::PCMFrameEncoder {
namespace {

// Written byte by byte, lowest first, so the frame reads the same on a
// big-endian machine.
char* putLittleEndian(char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// On a little-endian machine the samples already are the frame's bytes: one
// block copy instead of four shifts per sample.
void putSamples(char* out, std::span<const float> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(out, samples.data(), samples.size_bytes());
  } else {
    for (const float sample : samples) out = putLittleEndian(out, std::bit_cast<std::uint32_t>(sample), 4);
  }
}

void fill(char* out, std::uint64_t timestampMicros, std::span<const float> samples) {
  putSamples(putLittleEndian(out, timestampMicros, 8), samples);
}

}  // namespace

std::string encode(std::uint64_t timestampMicros, std::span<const float> samples) {
  std::string frame(kTimestampBytes + 4 * samples.size(), '\0');
  fill(frame.data(), timestampMicros, samples);
  return frame;
}

// Encoded in place into the shared buffer: one allocation and one copy of
// the samples per frame.
std::shared_ptr<const std::string> encodeShared(std::uint64_t timestampMicros, std::span<const float> samples) {
  auto frame = std::make_shared<std::string>(kTimestampBytes + 4 * samples.size(), '\0');
  fill(frame->data(), timestampMicros, samples);
  return frame;
}

}  // namespace zx4::PCMFrameEncoder
