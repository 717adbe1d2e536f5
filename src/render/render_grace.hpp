#pragma once
// When the engine may reuse what the audio thread could still be reading.
//
// A callback that loaded a pointer before the engine unpublished it may run
// on with it, but it ends by advancing callbackCount. So anything unpublished
// while the counter read n may be rewritten, reset or freed once the counter
// reads n + 2 (one full callback after the one that may have been running),
// or at once while the output unit is stopped. The engine never waits for
// this: it stamps what it unpublished and comes back later.

#include <cstdint>

namespace zx4::render {

struct RenderState;
struct RenderBookkeeping;

// The callback count from which something unpublished now may be reused.
std::uint64_t RenderState_retireStamp(const RenderState* state);

// Whether something stamped with `stamp` may be reused now.
bool RenderState_isReusable(const RenderState* state, std::uint64_t stamp);

// The engine marks the unit running before it starts it and stopped once the
// unit's stop has returned (no callback runs after that). A callback that
// finds the flag down raises it, so a forgotten start can only delay reuse.
void RenderState_setOutputUnitRunning(RenderState* state, bool running);

// Publishes the bus edits that waited for a grace period and frees the parked
// rings whose grace has passed. Returns how many bus lists or slots still
// wait; the engine calls this again (a timer or the next heartbeat beat)
// until it returns 0. Engine side only.
std::uint32_t RenderState_publishPendingEdits(RenderBookkeeping* bookkeeping);

}  // namespace zx4::render
