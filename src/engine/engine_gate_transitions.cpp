// Automatic recording: the heartbeat's poll of the flags the render callback
// raises when an armed track's gate opens (state 1 becomes 2) and when it
// releases (2 becomes 1). The poll takes each flag once, copies the render
// state into the table and queues a start or a stop in the track's turn; it
// never waits for them, so a slow stop cannot hold the heartbeat back.
//
// Two flags cannot say in which order their events came when both are
// raised, so the poll reads the gate as it is now and what it started
// before. A gate that opened and released between two polls gets its
// start, then its stop. A gate that is open now, after a release, closes
// the take in progress before the new one starts, so that new opening is
// not refused as "already recording". A release, opening and release while
// a take is in progress fall inside that take, which the stop then closes.
// A new opening always follows a release, so an opening seen alone while a
// take the poll started is still in progress is the one that take covers.
//
// A take begins where the attack of its opening began in the track's ring,
// not where the start finds the ring: the ring still holds the samples the
// engine saw while the poll came round and the files were opened. A start
// that fails holds the track back for a while (AutoStartBackoff); its gate
// stays open without a take, and the poll tries again once the wait is over.
// Meanwhile the track shows armed with the failure's sentence (its
// recording error), so nobody takes it for recording; the take that starts
// at last clears it.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
namespace {


std::optional<std::uint64_t> knownPosition(std::uint64_t position) {
  if (position == render::kNoRingPosition) return std::nullopt;
  return position;
}

}  // namespace

AudioEngine::Awaitable<void> AudioEngine::checkTrackStateTransitions() {
  std::vector<std::uint16_t> ids;
  ids.reserve(trackTable_.tracks().size());
  for (const auto& [id, track] : trackTable_.tracks()) ids.push_back(id);
  render::RenderState* state = renderState_.state();
  for (const auto id : ids) {
    const auto slot = TrackSlot::fromTrackId(id);
    if (!slot) continue;
    const render::GateOpening opening = render::Track_takeGateOpening(state, slot->index());
    const bool released = render::Track_takeRecordingJustStopped(state, slot->index());
    if (opening.opened) Log::audio().info("Auto-recording triggered by threshold (flag)", {{"trackId", id}});
    if (released) Log::audio().info("Auto-recording stopped by release (flag)", {{"trackId", id}});
    if (opening.opened || released) {
      writeBackGateState(id);
      queueGateEvents(id, opening.opened ? std::optional(opening.onsetPosition) : std::nullopt, released);
    }
    retryFailedAutoStartWhenDue(id);
  }
  recording_.autoStartBackoff().keepOnly(ids);
  co_return;
}

// `onset` is present when the gate opened, with the ring position where
// that opening's attack began.
void AudioEngine::queueGateEvents(std::uint16_t id, std::optional<std::uint64_t> onset, bool released) {
  const bool opened = onset.has_value();
  if (opened && !released && recording_.gateTakes().contains(id)) {
    // The release before this opening was seen by an earlier poll together
    // with another opening, and the take that poll started covers this
    // one: its flag was raised between that poll's two reads.
    Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
  } else if (!opened || !released) {
    if (opened) queueAutoStart(id, *onset);
    if (released) queueAutoStop(id);
  } else if (renderStateOf(id) == TrackRecordingState::recording) {
    queueAutoStop(id);
    queueAutoStart(id, *onset);
  } else if (recording_.gateTakes().contains(id)) {
    Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
    queueAutoStop(id);
  } else {
    Log::audio().debug("Gate opened and released between two polls", {{"trackId", id}});
    queueAutoStart(id, *onset);
    queueAutoStop(id);
  }
}

// Once its wait is over, a track whose gate is still open without a take
// (the start of that opening failed) starts again from where the opening
// began, as far as the ring still holds it.
void AudioEngine::retryFailedAutoStartWhenDue(std::uint16_t id) {
  if (!recording_.autoStartBackoff().retryDue(id) || recording_.gateTakes().contains(id)) return;
  if (renderStateOf(id) != TrackRecordingState::recording) return;
  queueAutoStart(id, recording_.autoStartBackoff().openingOnset(id));
}

void AudioEngine::queueAutoStart(std::uint16_t id, std::uint64_t onsetPosition) {
  if (recording_.autoStartBackoff().waiting(id)) {
    recording_.autoStartBackoff().noteOpening(id, onsetPosition);
    return;
  }
  recording_.gateTakes().insert(id);
  TrackRecordingQueue::Operation start = [self = shared_from_this(), id, onsetPosition]() -> Awaitable<void> {
    co_await self->autoStart(id, onsetPosition);
  };
  recording_.queue().post(id, std::move(start), "automatic start");
}

void AudioEngine::queueAutoStop(std::uint16_t id) {
  recording_.gateTakes().erase(id);
  TrackRecordingQueue::Operation stop = [self = shared_from_this(), id]() -> Awaitable<void> {
    co_await self->autoStop(id);
  };
  recording_.queue().post(id, std::move(stop), "automatic stop");
}

void AudioEngine::writeBackGateState(std::uint16_t id) {
  const auto found = trackTable_.tracks().find(id);
  if (found != trackTable_.tracks().end()) found->second.trackState = renderStateOf(id);
}

// A failed start leaves the slot in state 2 without a take: re-armed at
// once, a loud input would open the gate again straight away and fail again
// tens of times a second. The poll retries once the back-off allows.
AudioEngine::Awaitable<void> AudioEngine::autoStart(std::uint16_t id, std::uint64_t onsetPosition) {
  std::optional<std::string> failure;
  try {
    prepareTrackForRecording(id);
    co_await startRecordingNow(id, knownPosition(onsetPosition));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    Log::audio().info("Auto-recording started for track", {{"trackId", id}});
    recording_.autoStartBackoff().succeeded(id);
    co_await noteRecordingError(id, std::nullopt);
    co_return;
  }
  recording_.gateTakes().erase(id);
  recording_.autoStartBackoff().failed(id, *failure, onsetPosition);
  // Only while the gate it opened for is open: a track made idle or
  // manual meanwhile has no failed opening to show.
  if (renderStateOf(id) == TrackRecordingState::recording) co_await noteRecordingError(id, std::move(failure));
}

AudioEngine::Awaitable<void> AudioEngine::autoStop(std::uint16_t id) {
  if (!recording_.coordinator()) co_return;
  co_await stopRecordingNow(id);
}

}  // namespace zx4
