/*
 * Checks how float samples become signed little-endian integer bytes at 16 and 24 bits. A table
 * sends one sample per case through a parameterised test, and a separate test converts a whole
 * block and then an empty one. The caller supplies the output buffer, and the returned byte count
 * tells how much of it was filled.
 */
#include "recording/pcm_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zx4 {
namespace {

struct ConversionCase {
  float sample;
  BitDepth depth;
  // Lowest byte first; the length doubles as the expected return value.
  std::vector<std::uint8_t> bytes;
};

void PrintTo(const ConversionCase& row, std::ostream* out) {
  *out << row.sample << " at " << bitDepthValue(row.depth) << " bit";
}

class PCMConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PCMConversion, WritesLittleEndianSymmetricLimitedPCM) {
  const auto& row = GetParam();
  // The widest sample takes 3 bytes, so at least one 0xAA marker is left after it to show an
  // overrun.
  std::vector<std::uint8_t> out(4, 0xAA);
  const float samples[] = {row.sample};
  const std::size_t written = PCMConverter::convert(samples, row.depth, out.data());
  ASSERT_EQ(written, row.bytes.size());
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + written), row.bytes);
  EXPECT_EQ(out[written], 0xAA) << "wrote past the sample";
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Full scale is 32767 or 8388607 on both sides: -1.0 at 16 bit gives -32767, which is 0x8001,
// stored as 01 80. Input beyond the range clamps, and NaN comes out as positive full scale.
INSTANTIATE_TEST_SUITE_P(
    Table, PCMConversion,
    ::testing::Values(
        ConversionCase{1.0f, BitDepth::int16, {0xFF, 0x7F}},
        ConversionCase{-1.0f, BitDepth::int16, {0x01, 0x80}},
        ConversionCase{0.5f, BitDepth::int16, {0xFF, 0x3F}},  // 16383.5 cut to 16383
        ConversionCase{0.0f, BitDepth::int16, {0x00, 0x00}},
        ConversionCase{2.0f, BitDepth::int16, {0xFF, 0x7F}},
        ConversionCase{-3.0f, BitDepth::int16, {0x01, 0x80}},
        ConversionCase{kNaN, BitDepth::int16, {0xFF, 0x7F}},
        ConversionCase{kInfinity, BitDepth::int16, {0xFF, 0x7F}},
        ConversionCase{-kInfinity, BitDepth::int16, {0x01, 0x80}},
        ConversionCase{-0.5f, BitDepth::int16, {0x01, 0xC0}},  // -16383.5 cut toward zero
        ConversionCase{1.0f, BitDepth::int24, {0xFF, 0xFF, 0x7F}},
        ConversionCase{-1.0f, BitDepth::int24, {0x01, 0x00, 0x80}},
        ConversionCase{0.5f, BitDepth::int24, {0xFF, 0xFF, 0x3F}},
        ConversionCase{kNaN, BitDepth::int24, {0xFF, 0xFF, 0x7F}},
        ConversionCase{-7.0f, BitDepth::int24, {0x01, 0x00, 0x80}}));

TEST(PCMConverter, ABlockIsOnePassAndAnEmptyBlockWritesNothing) {
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f};
  std::vector<std::uint8_t> out(9);
  EXPECT_EQ(PCMConverter::convert(samples, BitDepth::int24, out.data()), 9u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}));
  EXPECT_EQ(PCMConverter::convert({}, BitDepth::int16, out.data()), 0u);
}

}  // namespace
}  // namespace zx4
