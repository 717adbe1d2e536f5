#pragma once
// What the audio thread does to each active track slot every callback: input
// gain, the threshold gate, the track's meters and its ring.
//
// The gate moves armed -> recording and recording -> armed with a
// compare-and-swap, so a state the engine writes in the same instant (a
// disarm, a manual start) wins and no gate event is raised for a transition
// that did not happen. The two events are raised with release stores; the
// heartbeat takes them with an exchange.

#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

// Applies the gain to the slot's buffer and runs the gate on the result.
void processTrack(TrackState& track, std::uint32_t frames);

// Peak, true peak, clip hold, RMS, PPM and peak hold of the slot's buffer.
void updateTrackMetering(TrackState& track, std::uint32_t frames, const RenderState& state);

// Feeds the slot's ring while the track is not idle (an armed track feeds it
// continuously, so the recorder has the audio that preceded the gate).
void writeTrackToRingBuffer(TrackState& track, std::uint32_t frames);

}  // namespace zx4::render
