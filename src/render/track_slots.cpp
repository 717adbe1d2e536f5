/*
 * Claims, releases and reads the render core's track slots. A claim unpublishes any ring left in
 * the slot, resets its fields and only then sets `active`; a delete clears `active`, sets the
 * state to idle and stamps the slot, which can be claimed again once that stamp is reusable. The
 * stamps live in the bookkeeping, the slots in the state it points to. Gate events are taken by
 * exchanging a flag first and then the marks behind it, so a taken event is not handed out twice.
 */
#include "render/track_slots.hpp"

#include <algorithm>

#include "render/gate_mark.hpp"
#include "render/render_bookkeeping.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_grace.hpp"
#include "render/ring_retirement.hpp"

namespace zx4::render {
namespace {

bool trackSlotInRange(std::uint32_t slot) { return slot < kMaxTracks; }

// The slot defaults, with `active` left to the caller. The gate events are
// cleared too, so a reused slot never inherits an old one.
void resetSlot(RenderState* state, std::uint32_t slot) {
  TrackSlotState& track = state->tracks[slot];
  // Holds the zero-based slot index: slot 0 stores 0, where TrackSlot::trackId() answers 1.
  track.trackId = static_cast<std::uint16_t>(slot);
  // The sample buffer is left alone: each callback writes a track's frames
  // before anything reads them, and clearing it would touch 16 KiB per slot.
  track.threshold.store(kDefaultThreshold, relaxed);
  track.gain.store(kDefaultGain, relaxed);
  track.attackTimeSamples.store(kDefaultAttackSamples, relaxed);
  track.releaseTimeSamples.store(kDefaultReleaseSamples, relaxed);
  track.trackState.store(TrackRecordingState::idle, relaxed);
  track.recordingStartSample.store(0, relaxed);
  track.recordedSamples.store(0, relaxed);
  // A plain store leaves no retirement stamp for a ring still published here, so claim() exchanges
  // the pointer out before it calls this.
  track.ringBuffer.store(nullptr, std::memory_order_release);
  track.attackTimerSamples.store(0, relaxed);
  track.releaseTimerSamples.store(0, relaxed);
  track.peak.store(0.0f, relaxed);
  track.rms.store(0.0f, relaxed);
  track.rmsSquared.store(0.0f, relaxed);
  track.truePeak.store(0.0f, relaxed);
  std::fill(std::begin(track.truePeakHistory), std::end(track.truePeakHistory), 0.0f);
  track.ppm.store(0.0f, relaxed);
  track.peakHold.store(0.0f, relaxed);
  track.peakHoldTimer.store(0, relaxed);
  track.clipDetected.store(false, relaxed);
  track.clipHoldTimer.store(0, relaxed);
  track.thresholdExceeded.store(false, relaxed);
  track.gatePhase.store(GatePhase::idle, relaxed);
  track.recordingJustStarted.store(false, relaxed);
  track.recordingJustStopped.store(false, relaxed);
  track.attackOnsetPosition.store(kNoRingPosition, relaxed);
  track.openingOnset.store(kNoGateMark, relaxed);
  track.closingEnd.store(kNoGateMark, relaxed);
  track.latestClosingEnd.store(kNoGateMark, relaxed);
  track.hwInputIndex.store(-1, relaxed);
}

bool claimable(const RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  const RenderState* state = bookkeeping->state;
  // Being inactive is not enough: a slot deleted a moment ago is inactive too, but stays
  // unclaimable until its stamp in `trackReusableAt` has passed.
  return !state->tracks[slot].active.load(relaxed) &&
         RenderState_isReusable(state, bookkeeping->trackReusableAt[slot]);
}

// The ring a released slot kept is unpublished first, so it is stamped.
void claim(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  RenderState* state = bookkeeping->state;
  exchangeRingPointer(bookkeeping, state->tracks[slot].ringBuffer, nullptr);
  resetSlot(state, slot);
  // Must come after the reset: the release store publishes the defaults written above to whoever
  // reads `active` with acquire.
  state->tracks[slot].active.store(true, std::memory_order_release);
  SlotMask_set(state->liveTracks, slot, true);
  state->activeTrackCount.fetch_add(1, relaxed);
}

}  // namespace

void Track_clearAll(RenderState* state) {
  for (std::uint32_t slot = 0; slot < kMaxTracks; ++slot) {
    state->tracks[slot].active.store(false, std::memory_order_release);
    resetSlot(state, slot);
  }
  SlotMask_clear(state->liveTracks);
  state->activeTrackCount.store(0, relaxed);
}

int Track_create(RenderBookkeeping* bookkeeping) {
  for (std::uint32_t slot = 0; slot < kMaxTracks; ++slot) {
    // A slot still in its grace period is skipped like an active one. With slot 0 just deleted,
    // slot 1 active and slot 2 free, the answer is 2.
    if (!claimable(bookkeeping, slot)) continue;
    claim(bookkeeping, slot);
    return static_cast<int>(slot);
  }
  return -1;
}

bool Track_createWithId(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  // The range test comes first because claimable() indexes the tables unchecked; slot 256 is
  // refused before tracks[256] is touched.
  if (!trackSlotInRange(slot) || !claimable(bookkeeping, slot)) return false;
  claim(bookkeeping, slot);
  return true;
}

bool Track_delete(RenderBookkeeping* bookkeeping, std::uint32_t slot) {
  if (!trackSlotInRange(slot)) return false;
  RenderState* state = bookkeeping->state;
  TrackSlotState& track = state->tracks[slot];
  if (!track.active.load(relaxed)) return false;
  // The slot goes inactive before the stamp is drawn below, so the grace period starts when new
  // callbacks can already see it as off. The ring pointer stays, since a running callback may
  // still use it; the next claim unpublishes it.
  track.active.store(false, std::memory_order_release);
  SlotMask_set(state->liveTracks, slot, false);
  track.trackState.store(TrackRecordingState::idle, relaxed);
  bookkeeping->trackReusableAt[slot] = RenderState_retireStamp(state);
  const std::uint16_t count = state->activeTrackCount.load(relaxed);
  // The count is unsigned, so taking one from 0 would wrap to 65535; at 0 it stays 0.
  if (count > 0) state->activeTrackCount.store(count - 1, relaxed);
  return true;
}

std::uint32_t Track_getState(const RenderState* state, std::uint32_t slot) {
  // An idle answer does not prove that the track exists: inactive and out-of-range slots give it
  // as well.
  if (!trackSlotInRange(slot) || !state->tracks[slot].active.load(relaxed)) return TrackRecordingState::idle;
  return state->tracks[slot].trackState.load(relaxed);
}

// Works on an inactive slot too, but a claim resets the index to -1, so set it after the slot is
// claimed.
void Track_setInputIndex(RenderState* state, std::uint32_t slot, std::int16_t index) {
  if (!trackSlotInRange(slot)) return;
  state->tracks[slot].hwInputIndex.store(index, relaxed);
}

std::int16_t Track_inputIndex(const RenderState* state, std::uint32_t slot) {
  if (!trackSlotInRange(slot)) return -1;
  return state->tracks[slot].hwInputIndex.load(relaxed);
}

bool Track_isRecording(const RenderState* state, std::uint32_t slot) {
  const std::uint32_t recState = Track_getState(state, slot);
  return recState == TrackRecordingState::recording || recState == TrackRecordingState::manualRecording;
}

RingBufferSPMC* Track_setRingBuffer(RenderBookkeeping* bookkeeping, std::uint32_t slot,
                                    RingBufferSPMC* ring) {
  // Null is also the answer when no ring was there before; on this path `ring` was not published
  // and remains the caller's to deal with.
  if (!trackSlotInRange(slot)) return nullptr;
  return exchangeRingPointer(bookkeeping, bookkeeping->state->tracks[slot].ringBuffer, ring);
}

RingBufferSPMC* Track_ringBuffer(const RenderState* state, std::uint32_t slot) {
  if (!trackSlotInRange(slot)) return nullptr;
  return state->tracks[slot].ringBuffer.load(std::memory_order_acquire);
}

GateOpening Track_takeGateOpening(RenderState* state, std::uint32_t slot) {
  if (!trackSlotInRange(slot)) return {};
  TrackSlotState& track = state->tracks[slot];
  // Without the flag the marks are left in place, for the take that finds it raised.
  if (!track.recordingJustStarted.exchange(false, std::memory_order_acq_rel)) return {};
  // Read before the mark is exchanged, so an opening raised between the two steps is not counted
  // as covered by this take.
  const std::uint16_t latest = track.latestOpening.load(std::memory_order_acquire);
  const GateMark oldest = GateMark::unpack(track.openingOnset.exchange(kNoGateMark, std::memory_order_relaxed));
  return {true, oldest.position, oldest.opening, latest};
}

// Consumes the whole opening: its position and numbers are discarded, and a later
// Track_takeGateOpening does not see them.
bool Track_takeRecordingJustStarted(RenderState* state, std::uint32_t slot) {
  return Track_takeGateOpening(state, slot).opened;
}

GateClosing Track_takeGateClosing(RenderState* state, std::uint32_t slot) {
  if (!trackSlotInRange(slot)) return {};
  TrackSlotState& track = state->tracks[slot];
  if (!track.recordingJustStopped.exchange(false, std::memory_order_acq_rel)) return {};
  const GateMark oldest = GateMark::unpack(track.closingEnd.exchange(kNoGateMark, std::memory_order_relaxed));
  const GateMark latest = GateMark::unpack(track.latestClosingEnd.exchange(kNoGateMark, std::memory_order_relaxed));
  return {true, oldest.position, latest.position, oldest.opening, latest.opening};
}

// Uses up both closing marks as well, so a caller that needs the end positions must call
// Track_takeGateClosing instead.
bool Track_takeRecordingJustStopped(RenderState* state, std::uint32_t slot) {
  return Track_takeGateClosing(state, slot).closed;
}

}  // namespace zx4::render
