#pragma once
// What the render callback and the output unit exchange: status codes, time
// stamps, per-channel float buffers, the callback signature, and the input
// renderer the callback pulls captured input from. Everything here is safe on
// the audio thread: no allocation, no lock.

#include <time.h>

#include <cstdint>

namespace zx4::platform {

using Status = std::int32_t;
inline constexpr Status kStatusOk = 0;

using RenderFlags = std::uint32_t;

struct TimeStamp {
  static constexpr std::uint32_t kSampleTimeValid = 1u << 0;
  static constexpr std::uint32_t kHostTimeValid = 1u << 1;

  double sampleTime = 0.0;     // running frame position of the buffer
  std::uint64_t hostTime = 0;  // host clock ticks
  std::uint32_t flags = 0;
};

// One non-interleaved channel of 32-bit float samples.
struct ChannelBuffer {
  std::uint32_t channelCount = 1;
  std::uint32_t byteSize = 0;  // frames * 4
  float* data = nullptr;
};

// A list of channel buffers; the owner keeps the array alive.
struct BufferList {
  std::uint32_t count = 0;
  ChannelBuffer* buffers = nullptr;
};

// Called once per hardware buffer on the unit's real-time thread; `output`
// holds one buffer per output channel to fill.
using RenderCallback = Status (*)(void* context, RenderFlags* flags, const TimeStamp* timeStamp,
                                  std::uint32_t bus, std::uint32_t frameCount, BufferList* output);

// The part of an output unit that a render callback may call: it renders
// the captured input (element 1) for the buffer being rendered into `list`,
// or points the list's buffers at input buffers of its own that stay valid
// (and unchanged) until the callback returns.
struct InputRenderer {
  Status (*render)(InputRenderer* self, RenderFlags* flags, const TimeStamp* timeStamp,
                   std::uint32_t bus, std::uint32_t frameCount, BufferList* list) = nullptr;
};

inline Status renderInput(InputRenderer* unit, RenderFlags* flags, const TimeStamp* timeStamp,
                          std::uint32_t bus, std::uint32_t frameCount, BufferList* list) {
  return unit->render(unit, flags, timeStamp, bus, frameCount, list);
}

// The host clock: monotonic ticks, with the timebase that turns ticks into
// nanoseconds (ticks * numerator / denominator).
struct HostTimebase {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
};

inline std::uint64_t hostClockTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

inline HostTimebase hostTimebase() { return {}; }

}  // namespace zx4::platform
