/*
 * Pins down the byte layout of a PCM frame: an eight-byte timestamp, then each sample as a
 * four-byte float, all little-endian. One test compares a small frame byte by byte, the other
 * checks lengths, including that of the shared form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitoring/pcm_frame.hpp"

namespace zx4 {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& frame) { return {frame.begin(), frame.end()}; }

TEST(PCMFrame, TimestampAndSamplesAreLittleEndian) {
  const std::vector<float> samples{1.0f, -1.0f, 0.5f};
  const auto frame = bytesOf(PCMFrameEncoder::encode(1'700'000'000'000'000ULL, samples));
  const std::vector<std::uint8_t> expected{0x00, 0x40, 0x1E, 0x18, 0x24, 0x0A, 0x06, 0x00,  // timestamp
                                           0x00, 0x00, 0x80, 0x3F,  // 1.0
                                           0x00, 0x00, 0x80, 0xBF,  // -1.0
                                           0x00, 0x00, 0x00, 0x3F};  // 0.5
  EXPECT_EQ(frame, expected);
}

TEST(PCMFrame, LengthIsTheTimestampAndFourBytesPerSample) {
  EXPECT_EQ(PCMFrameEncoder::encode(7, {}).size(), 8u);
  const std::vector<float> chunk(1024, 0.25f);
  // 8 + 1024 * 4 = 4104 bytes.
  EXPECT_EQ(PCMFrameEncoder::encode(7, chunk).size(), 4104u);
  EXPECT_EQ(PCMFrameEncoder::encodeShared(7, chunk)->size(), 4104u);
}

}  // namespace
}  // namespace zx4
