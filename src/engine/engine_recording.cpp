// The engine's recording entry points: the coordinator built on first use,
// prepare, start and stop of one track, stop of all, and the close of every
// recording at shutdown. Runs on the control strand; whatever stops a
// recorder (a writer-thread join, file closes) runs on the blocking pool and
// is awaited, and the operations of one track run in that track's turn.

#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"

namespace zx4 {

std::shared_ptr<RecordingCoordinator> AudioEngine::getOrCreateRecordingCoordinator() {
  return recording_.coordinatorFor(run().sampleRate, cachedGlobalSettings_.recording, locationConvention_,
                                   shared_from_this());
}

std::optional<RecordingStats> AudioEngine::recordingStats() const { return recording_.stats(); }

void AudioEngine::prepareTrackForRecording(std::uint16_t trackId) {
  const auto found = trackTable_.tracks().find(trackId);
  if (found == trackTable_.tracks().end()) {
    Log::audio().warning("Cannot prepare recording: track not found", {{"trackId", trackId}});
    return;
  }
  const Track track = found->second;
  getOrCreateRecordingCoordinator()->prepareRecorder(track);
}

AudioEngine::Awaitable<void> AudioEngine::startRecording(std::uint16_t trackId) {
  const auto self = shared_from_this();
  TrackRecordingQueue::Operation start = [self, trackId]() -> Awaitable<void> {
    co_await self->startRecordingNow(trackId);
  };
  co_await recording_.queue().run(trackId, std::move(start));
}

// The render core's state decides, not the table's: the gate may have
// opened since the table was written. A start at `startPosition` begins at
// that ring position (where a gate opening began); others begin now.
AudioEngine::Awaitable<void> AudioEngine::startRecordingNow(std::uint16_t id,
                                                            std::optional<std::uint64_t> startPosition,
                                                            std::shared_ptr<TakeEnd> end) {
  const auto found = trackTable_.tracks().find(id);
  if (found == trackTable_.tracks().end()) {
    Log::audio().warning("Cannot start recording: track not found", {{"trackId", id}});
    throw RecordingCoordinatorError::recorderNotFound(id);
  }
  if (renderStateOf(id) == TrackRecordingState::idle) {
    Log::audio().warning("Cannot start recording: track is IDLE", {{"trackId", id}});
    throw RecordingCoordinatorError::trackNotArmed(id);
  }
  const Track track = found->second;
  const auto coordinator = getOrCreateRecordingCoordinator();
  co_await coordinator->startRecording(track, startPosition, std::move(end));
}

// A gate's take holds a passage that began while the track was armed. A
// track set idle since keeps its recorder, with the passage in its ring,
// until its idle transition (queued behind this start) releases it: the
// passage is recorded all the same. An idle track is never given a new
// recorder for it.
AudioEngine::Awaitable<void> AudioEngine::startGateTake(std::uint16_t id, std::optional<std::uint64_t> startPosition,
                                                        std::shared_ptr<TakeEnd> end) {
  if (renderStateOf(id) != TrackRecordingState::idle) {
    prepareTrackForRecording(id);
    co_await startRecordingNow(id, startPosition, std::move(end));
    co_return;
  }
  const auto coordinator = recording_.coordinator();
  const auto found = trackTable_.tracks().find(id);
  if (!coordinator || !coordinator->recorder(id) || found == trackTable_.tracks().end()) {
    throw RecordingCoordinatorError::trackNotArmed(id);
  }
  const Track track = found->second;
  co_await coordinator->startRecording(track, startPosition, std::move(end));
}

AudioEngine::Awaitable<void> AudioEngine::stopRecording(std::uint16_t trackId) {
  const auto self = shared_from_this();
  TrackRecordingQueue::Operation stop = [self, trackId]() -> Awaitable<void> {
    co_await self->stopRecordingNow(trackId);
  };
  co_await recording_.queue().run(trackId, std::move(stop));
}

AudioEngine::Awaitable<void> AudioEngine::stopRecordingNow(std::uint16_t id) {
  co_await recording_.stopRecorder(id);
}

AudioEngine::Awaitable<int> AudioEngine::stopAllRecordings() { co_return co_await recording_.stopAll(); }

AudioEngine::Awaitable<int> AudioEngine::closeAllRecordings() { co_return co_await recording_.closeAll(); }

}  // namespace zx4
