#pragma once
// Float samples to little-endian integer PCM. The scale is symmetric (-1.0
// gives -32767, not -32768), values beyond full scale are limited rather than
// wrapped, NaN gives +full scale, and the fraction is cut without dither.

#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/audio_file_format.hpp"

namespace zx4::PCMConverter {

// Writes samples.size() * bytesPerSample(bitDepth) bytes to `destination`,
// which must have room for them; returns that count.
std::size_t convert(std::span<const float> samples, BitDepth bitDepth, std::uint8_t* destination);

}  // namespace zx4::PCMConverter
