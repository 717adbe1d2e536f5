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

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
namespace {

bool hasRenderSlot(std::uint16_t id) { return id >= 1 && id <= render::kMaxTracks; }

}  // namespace

AudioEngine::Awaitable<void> AudioEngine::checkTrackStateTransitions() {
  std::vector<std::uint16_t> ids;
  ids.reserve(tracks_.size());
  for (const auto& [id, track] : tracks_) ids.push_back(id);
  render::RenderState* state = renderState_.state();
  for (const auto id : ids) {
    if (!hasRenderSlot(id)) continue;
    const bool opened = render::Track_takeRecordingJustStarted(state, id - 1u);
    const bool released = render::Track_takeRecordingJustStopped(state, id - 1u);
    if (opened) Log::audio().info("Auto-recording triggered by threshold (flag)", {{"trackId", id}});
    if (released) Log::audio().info("Auto-recording stopped by release (flag)", {{"trackId", id}});
    if (!opened && !released) continue;
    writeBackGateState(id);
    if (opened && !released && gateTakes_.contains(id)) {
      // The release before this opening was seen by an earlier poll together
      // with another opening, and the take that poll started covers this
      // one: its flag was raised between that poll's two reads.
      Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
    } else if (!opened || !released) {
      if (opened) queueAutoStart(id);
      if (released) queueAutoStop(id);
    } else if (renderStateOf(id) == TrackState::recording) {
      queueAutoStop(id);
      queueAutoStart(id);
    } else if (gateTakes_.contains(id)) {
      Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
      queueAutoStop(id);
    } else {
      Log::audio().debug("Gate opened and released between two polls", {{"trackId", id}});
      queueAutoStart(id);
      queueAutoStop(id);
    }
  }
  co_return;
}

void AudioEngine::queueAutoStart(std::uint16_t id) {
  gateTakes_.insert(id);
  TrackRecordingQueue::Operation start = [self = shared_from_this(), id]() -> Awaitable<void> {
    co_await self->autoStart(id);
  };
  recordingQueue_.post(id, std::move(start), "automatic start");
}

void AudioEngine::queueAutoStop(std::uint16_t id) {
  gateTakes_.erase(id);
  TrackRecordingQueue::Operation stop = [self = shared_from_this(), id]() -> Awaitable<void> {
    co_await self->autoStop(id);
  };
  recordingQueue_.post(id, std::move(stop), "automatic stop");
}

void AudioEngine::writeBackGateState(std::uint16_t id) {
  const auto found = tracks_.find(id);
  if (found != tracks_.end()) found->second.trackState = renderStateOf(id);
}

AudioEngine::Awaitable<void> AudioEngine::autoStart(std::uint16_t id) {
  std::optional<std::string> failure;
  try {
    prepareTrackForRecording(id);
    co_await startRecordingNow(id);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    Log::audio().info("Auto-recording started for track", {{"trackId", id}});
    co_return;
  }
  Log::audio().error("Failed to start auto-recording", {{"trackId", id}, {"error", *failure}});
  gateTakes_.erase(id);
  rearmAfterFailedAutoStart(id);
}

// Left in state 2, the gate would never raise another start for this
// opening; back in state 1 it raises one at its next attack, which tries
// again. Only a slot the gate still holds open is touched: a state set
// meanwhile by a request, or a release, stands.
void AudioEngine::rearmAfterFailedAutoStart(std::uint16_t id) {
  if (renderStateOf(id) != TrackState::recording) return;
  renderState_.setTrackSettings(id, std::nullopt, std::nullopt, TrackState::armed, std::nullopt,
                                std::nullopt);
  writeBackGateState(id);
  Log::audio().info("Track re-armed after a failed automatic start", {{"trackId", id}});
}

AudioEngine::Awaitable<void> AudioEngine::autoStop(std::uint16_t id) {
  if (!recordingCoordinator_) co_return;
  co_await stopRecordingNow(id);
}

}  // namespace zx4
