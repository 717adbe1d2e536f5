#pragma once
// Audio thread: mixes every listed, active bus from the processed track
// buffers into the bus mix buffer (interleaved L, R), applies the master
// stage, meters the bus, feeds its browser ring, and adds the buses into the
// hardware output channels. Lists are read through their live pointers
// (acquire) and never copied: a published list is never modified again.

#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

// Left and right factors of pan law `mode` (0 sine/cosine, -3 dB at the
// centre, also for unknown modes; 1 linear, -6 dB; 2 the linear share to the
// power 3/4, -4.5 dB) at pan -1 (left) to +1 (right).
void panLawGains(std::uint32_t mode, float pan, float& left, float& right);

// Mixes the sends of tracks whose slot is active.
void Bus_processAll(RenderState* state, std::uint32_t frames);
// The same with the callback's RMS weight already worked out, mixing the
// sends of the tracks the callback has fed (`fedTracks`): their buffers hold
// this callback's audio, and the mix reads no track's flags again.
void Bus_processAll(RenderState* state, std::uint32_t frames, float rmsAlpha, const SlotSet& fedTracks);
void Bus_routeToHwOutputs(RenderState* state, std::uint32_t frames);

}  // namespace zx4::render
