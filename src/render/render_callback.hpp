#pragma once
// The render callback: once per hardware buffer, on the output unit's
// real-time thread, with the RenderState block as its context. It pulls the
// captured input, meters it, processes the tracks, mixes the buses, fills
// and meters the outputs and updates the timing counters. No lock, no
// allocation, no logging, no exception; it returns 0 in every case.

#include <cstdint>

#include "platform/audio_io.hpp"
#include "render/render_state.hpp"

namespace zx4::render {

platform::Status audioRenderCallback(void* context, platform::RenderFlags* actionFlags,
                                     const platform::TimeStamp* timeStamp, std::uint32_t busNumber,
                                     std::uint32_t frameCount, platform::BufferList* outputList);

// Builds the input list in place: the `offset` channels that precede the
// captured ones land in scratch channels behind them, so captured channel c
// lands in inputBuffer[c], unless the unit points the list at buffers of its
// own; what follows reads the channels through the list.
platform::BufferList* prepareInputBufferList(RenderState* state, std::uint32_t channelCount,
                                             std::uint32_t offset, std::uint32_t frames);

struct InputMeterTotals {
  float largestPeak = 0.0f;
  float sumOfSquares = 0.0f;
  std::uint32_t samplesMetered = 0;
};

// Meters the captured input channels of the list.
InputMeterTotals processInputBuffer(RenderState* state, const platform::BufferList* list,
                                    std::uint32_t frames);

// Everything between the input and the hardware output; each track reads its
// input channel through `inputList`.
void processTracksAndRouting(RenderState* state, const platform::BufferList* inputList,
                             platform::BufferList* outputList, std::uint32_t frames);

}  // namespace zx4::render
