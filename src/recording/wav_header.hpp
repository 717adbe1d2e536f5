#pragma once
// The canonical 44-byte header of a recording file (RIFF, a 16-byte "fmt "
// chunk, then "data"), shared by the writer that produces it and the repair
// pass that mends its two size fields after an unclean exit.

#include <array>
#include <cstdint>

#include "settings/audio_file_format.hpp"

namespace zx4::wav {

inline constexpr std::uint32_t kHeaderBytes = 44;
inline constexpr std::uint32_t kRiffSizeOffset = 4;
inline constexpr std::uint32_t kDataSizeOffset = 40;
// RIFF size = data size + this (the header minus the RIFF id and size).
inline constexpr std::uint32_t kRiffSizeOverhead = 36;
// A block must keep data bytes below this, so header + data fit 32 bits.
inline constexpr std::uint64_t kDataLimitBytes = (1ull << 32) - kHeaderBytes;

using Header = std::array<std::uint8_t, kHeaderBytes>;

// Both sizes are 0: they are patched at each sync and at close.
Header makeHeader(std::uint32_t sampleRate, std::uint16_t channelCount, BitDepth bitDepth);

// The two sizes are rewritten together as the header bytes from the RIFF
// size through the data size, in one positioned write: a process killed
// while patching then leaves both old or both new, never a new RIFF size
// over an old data size (which reads like a file with a chunk after its
// data) or the reverse (which bounds readers that trust the RIFF size).
inline constexpr std::uint32_t kSizesPatchOffset = kRiffSizeOffset;
inline constexpr std::uint32_t kSizesPatchBytes = kDataSizeOffset + 4 - kRiffSizeOffset;

// Puts `dataSize` and the RIFF size that goes with it into the header.
void setSizes(Header& header, std::uint32_t dataSize);

inline void putU32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t getU32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

inline std::uint16_t getU16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

}  // namespace zx4::wav
