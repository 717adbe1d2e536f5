#pragma once
// The callback's timing and error counters, which the engine's status,
// health and diagnostics read (one callback stale at worst).
//
// callbackCount is advanced with a release store after everything else the
// callback read: it is the signal the engine's safe reuse waits for
// (render_grace.hpp). The two maxima are raised with compare-and-swap so that
// the heartbeat's exchange(0) is never undone by a stale value.

#include <cstdint>

#include "platform/audio_io.hpp"
#include "render/render_state.hpp"

namespace zx4::render {

// Host clock ticks to nanoseconds with the platform's timebase, read once.
std::uint64_t machTimeToNanos(std::uint64_t ticks);

// Steps 8.1 to 8.5 of a callback that started at `startTicks` and ended at
// `endTicks` after processing `frames` frames.
void updateCallbackTiming(RenderState* state, std::uint64_t startTicks, std::uint64_t endTicks,
                          std::uint32_t frames, const platform::TimeStamp* timeStamp);

// The largest jitter since the last call, set back to 0 (for the heartbeat).
std::uint64_t RenderState_takeMaxCallbackJitterNs(RenderState* state);

// The control side's resets, made while callbacks run. Each is a relaxed
// store of 0 that the audio thread tolerates: it only ever adds to a count
// (fetch_add) or raises a maximum (compare-and-swap), both read-modify-writes
// that land wholly before or wholly after the store, so a reset is never
// undone by a stale value; at worst one callback's increment falls before it.
// The last render status is stored only by a new render error, which then
// rightly outlives a reset made at the same moment.
// The longest callback, the budget overrun count and the memory peak:
void RenderState_resetPerformanceCounters(RenderState* state);
// The longest callback, the budget overrun count, the jitter maximum, the
// sample-time gap, overload and render-error counts and the last render status:
void RenderState_resetDiagnosticCounters(RenderState* state);

}  // namespace zx4::render
