// Automatic recording: the heartbeat's poll of the flags the render callback
// raises when an armed track's gate opens (state 1 becomes 2) and when it
// releases (2 becomes 1). The poll takes each flag once, copies the render
// state into the table and queues a start or a stop in the track's turn; it
// never waits for them, so a slow stop cannot hold the heartbeat back. A
// gate that opened and released between two polls gets its start, then its
// stop, in that order.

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
  const auto self = shared_from_this();
  for (const auto id : ids) {
    if (!hasRenderSlot(id)) continue;
    if (render::Track_takeRecordingJustStarted(state, id - 1u)) {
      Log::audio().info("Auto-recording triggered by threshold (flag)", {{"trackId", id}});
      writeBackGateState(id);
      TrackRecordingQueue::Operation start = [self, id]() -> Awaitable<void> { co_await self->autoStart(id); };
      recordingQueue_.post(id, std::move(start), "automatic start");
    }
    if (render::Track_takeRecordingJustStopped(state, id - 1u)) {
      Log::audio().info("Auto-recording stopped by release (flag)", {{"trackId", id}});
      writeBackGateState(id);
      TrackRecordingQueue::Operation stop = [self, id]() -> Awaitable<void> { co_await self->autoStop(id); };
      recordingQueue_.post(id, std::move(stop), "automatic stop");
    }
  }
  co_return;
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
