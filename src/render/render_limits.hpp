#pragma once
// Fixed capacities of the render core. Every array the audio thread touches is
// sized from these, so nothing is ever resized while audio runs.

#include <cstddef>
#include <cstdint>

namespace zx4::render {

inline constexpr std::uint32_t kMaxChannels = 512;        // hardware inputs, and outputs
inline constexpr std::uint32_t kMaxFrames = 4096;         // larger callbacks are clamped
inline constexpr std::uint32_t kMaxTracks = 256;
inline constexpr std::uint32_t kMaxBuses = 256;
inline constexpr std::uint32_t kMaxSourcesPerBus = 256;
inline constexpr std::uint32_t kMaxConsumersPerBus = 16;
inline constexpr std::uint32_t kMaxOutputsPerConsumer = 2;
inline constexpr std::uint32_t kMaxRingConsumers = 2;
inline constexpr std::uint32_t kBusBufferFloats = 8192;   // per bus slot: 4096 interleaved L/R frames

// Keeps producer and consumer positions apart so they do not share a line.
inline constexpr std::size_t kCacheLineSize = 64;

// Floats between the starts of two channel buffers: one cache line more than
// a buffer, so that channels a power of two apart do not compete for the
// same cache sets when a callback walks across all of them.
inline constexpr std::uint32_t kChannelStride = kMaxFrames + kCacheLineSize / sizeof(float);

}  // namespace zx4::render
