/*
 * Maps recording formats and sample widths to the texts and numbers that settings use, and back.
 * Both reverse lookups give none for a value they do not know.
 */
#pragma once
// The recording formats and sample widths named by the recording settings.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zx4 {

enum class AudioFileFormat { wav, bwf, flac, aac, mp3 };

constexpr std::string_view audioFileFormatText(AudioFileFormat format) {
  switch (format) {
    case AudioFileFormat::wav: return "wav";
    case AudioFileFormat::bwf: return "bwf";
    case AudioFileFormat::flac: return "flac";
    case AudioFileFormat::aac: return "aac";
    case AudioFileFormat::mp3: return "mp3";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "wav";
}

// Exact and case-sensitive; any other text gives none.
constexpr std::optional<AudioFileFormat> audioFileFormatFromText(std::string_view text) {
  // Compares against the writer's own texts, so both directions agree; a new format must join this
  // list or its text is not recognised.
  for (const auto format : {AudioFileFormat::wav, AudioFileFormat::bwf, AudioFileFormat::flac,
                            AudioFileFormat::aac, AudioFileFormat::mp3}) {
    if (audioFileFormatText(format) == text) return format;
  }
  return std::nullopt;
}

enum class BitDepth : int { int16 = 16, int24 = 24 };

constexpr int bitDepthValue(BitDepth depth) { return static_cast<int>(depth); }
constexpr int bytesPerSample(BitDepth depth) { return depth == BitDepth::int16 ? 2 : 3; }
// The largest positive sample of the signed width: 2^15 - 1 = 32767 and 2^23 - 1 = 8388607.
constexpr std::int32_t fullScale(BitDepth depth) {
  return depth == BitDepth::int16 ? 32767 : 8388607;
}
constexpr std::optional<BitDepth> bitDepthFromValue(std::int64_t value) {
  if (value == 16) return BitDepth::int16;
  if (value == 24) return BitDepth::int24;
  return std::nullopt;
}

}  // namespace zx4
