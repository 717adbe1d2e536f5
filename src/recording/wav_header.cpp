/*
 * Lays out the header at fixed offsets, with numbers stored low byte first by shifts, so the bytes
 * are the same on any host.
 */
#include "recording/wav_header.hpp"

#include <cstring>

namespace zx4::wav {
namespace {

void putU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void setSizes(Header& header, std::uint32_t dataSize) {
  putU32(header.data() + kDataSizeOffset, dataSize);
  // The sum wraps past 32 bits if dataSize exceeds 2^32 - 37; staying below kDataLimitBytes rules
  // that out.
  putU32(header.data() + kRiffSizeOffset, dataSize + kRiffSizeOverhead);
}

Header makeHeader(std::uint32_t sampleRate, std::uint16_t channelCount, BitDepth bitDepth) {
  const auto sampleBytes = static_cast<std::uint32_t>(bytesPerSample(bitDepth));
  Header header{};
  std::uint8_t* out = header.data();
  std::memcpy(out + 0, "RIFF", 4);
  putU32(out + 4, 0);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  putU32(out + 16, 16);
  putU16(out + 20, 1);  // integer PCM
  putU16(out + 22, channelCount);
  putU32(out + 24, sampleRate);
  // Two channels of 3-byte samples at 48000 Hz give 288000 here and a 6-byte block below; the
  // repair pass skips files where either is 0.
  putU32(out + 28, sampleRate * channelCount * sampleBytes);
  putU16(out + 32, static_cast<std::uint16_t>(channelCount * sampleBytes));
  putU16(out + 34, static_cast<std::uint16_t>(bitDepthValue(bitDepth)));
  std::memcpy(out + 36, "data", 4);
  putU32(out + 40, 0);
  return header;
}

}  // namespace zx4::wav
