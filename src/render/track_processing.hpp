#pragma once
// What the audio thread does to each active track slot every callback: input
// gain, the threshold gate, the track's meters and its ring.
//
// The gate moves armed -> recording and recording -> armed with a
// compare-and-swap, so a state the engine writes in the same instant (a
// disarm, a manual start) wins and no gate event is raised for a transition
// that did not happen. The two events are raised with release stores; the
// heartbeat takes them with an exchange.
//
// An opening also says where in the track's ring the attack that opened the
// gate began (the first sample of the first loud buffer of that attack), so
// the take the heartbeat starts later still begins with the sound that
// opened the gate: the ring keeps it until then. A close likewise says
// where the take ends in the ring (just past the buffer in which the
// release completed), so the take holds its own passage and no other,
// however late its stop comes.

#include <cstdint>

#include "render/meter_coefficients.hpp"
#include "render/render_state.hpp"

namespace zx4::render {

// Applies the gain to the slot's buffer and runs the gate on the result.
// Returns the buffer's peak after the gain, which the meters reuse.
float processTrack(TrackSlotState& track, std::uint32_t frames);

// The same in two steps, as a callback runs them: the slot's buffer becomes
// `input` (silence when null) with the gain applied, in one pass that also
// finds its peak, which it returns; then the gate runs on that peak.
float feedTrack(TrackSlotState& track, const float* input, std::uint32_t frames);
void gateTrack(TrackSlotState& track, float peak, std::uint32_t frames);

// Peak, true peak, clip hold, RMS, PPM and peak hold of the slot's buffer,
// whose peak is `peak`, with the callback's coefficients.
void updateTrackMeters(TrackSlotState& track, std::uint32_t frames, float peak,
                       const MeterCoefficients& coefficients);

// The same, working out the peak and the coefficients first.
void updateTrackMetering(TrackSlotState& track, std::uint32_t frames, const RenderState& state);

// Feeds the slot's ring while the track is not idle (an armed track feeds it
// continuously, so the recorder has the audio that preceded the gate).
void writeTrackToRingBuffer(TrackSlotState& track, std::uint32_t frames);
// Asks ahead for the ring lines that call will store to.
void prefetchTrackRingWrite(const TrackSlotState& track, std::uint32_t frames);

}  // namespace zx4::render
