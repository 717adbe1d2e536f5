#pragma once
// One browser audio frame: the time it was made and a chunk of a bus's
// interleaved samples, as one binary WebSocket message. Layout, every number
// little-endian whatever the machine: 8 bytes of microseconds since
// 1970-01-01 00:00 UTC, then 4 bytes per IEEE 754 float. No header, length
// or rate: the message length gives the sample count.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zx4::PCMFrameEncoder {

inline constexpr std::size_t kTimestampBytes = 8;

std::string encode(std::uint64_t timestampMicros, std::span<const float> samples);

// The same frame in a buffer every client of a stream shares.
std::shared_ptr<const std::string> encodeShared(std::uint64_t timestampMicros, std::span<const float> samples);

}  // namespace zx4::PCMFrameEncoder
