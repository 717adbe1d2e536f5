// The engine's recording entry points: the coordinator built on first use,
// prepare, start and stop of one track, stop of all, and the close of every
// recording at shutdown. Runs on the control strand; whatever stops a
// recorder (a writer-thread join, file closes) runs on the blocking pool and
// is awaited, and the operations of one track run in that track's turn.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/recording_setup.hpp"
#include "naming/file_collision_ledger.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"

namespace zx4 {

std::shared_ptr<RecordingCoordinator> AudioEngine::getOrCreateRecordingCoordinator() {
  // Files carry the rate the device runs at: a coordinator built at another
  // rate (before a start, or before a restart at a new rate) is rebuilt once
  // nothing records through it.
  if (recordingCoordinator_ && recordingCoordinator_->config().sampleRate != sampleRate_ &&
      recordingCoordinator_->getStats().recordingRecorders == 0) {
    tearDownLater(dropRecordingCoordinator("RecordingCoordinator invalidated for the new sample rate"));
  }
  if (recordingCoordinator_) return recordingCoordinator_;
  const RecordingSettings& recording = cachedGlobalSettings_.recording;
  RecordingConfig config = makeRecordingConfig(recording, sampleRate_);
  const std::string outputDirectory = config.outputDirectory.string();
  recordingCoordinator_ = std::make_shared<RecordingCoordinator>(
      std::move(config), renderState_, makeFileNaming(recording, locationConvention_),
      recording.primarySplitSizeMB, recording.secondarySplitSizeMB, recording.fsyncIntervalSeconds,
      RecordingCoordinator::Services{runtime_.blocking(), FileCollisionLedger::shared()});
  Log::audio().info("RecordingCoordinator created",
                    {{"outputDir", outputDirectory}, {"sampleRate", sampleRate_}});
  return recordingCoordinator_;
}

std::optional<RecordingStats> AudioEngine::recordingStats() const {
  if (!recordingCoordinator_) return std::nullopt;
  return recordingCoordinator_->getStats();
}

void AudioEngine::prepareTrackForRecording(std::uint16_t trackId) {
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) {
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
  co_await recordingQueue_.run(trackId, std::move(start));
}

// The render core's state decides, not the table's: the gate may have
// opened since the table was written. A start at `startPosition` begins at
// that ring position (where a gate opening began); others begin now.
AudioEngine::Awaitable<void> AudioEngine::startRecordingNow(std::uint16_t id,
                                                            std::optional<std::uint64_t> startPosition) {
  const auto found = tracks_.find(id);
  if (found == tracks_.end()) {
    Log::audio().warning("Cannot start recording: track not found", {{"trackId", id}});
    throw RecordingCoordinatorError::recorderNotFound(id);
  }
  if (renderStateOf(id) == TrackState::idle) {
    Log::audio().warning("Cannot start recording: track is IDLE", {{"trackId", id}});
    throw RecordingCoordinatorError::trackNotArmed(id);
  }
  const Track track = found->second;
  const auto coordinator = getOrCreateRecordingCoordinator();
  co_await coordinator->startRecording(track, startPosition);
}

AudioEngine::Awaitable<void> AudioEngine::stopRecording(std::uint16_t trackId) {
  const auto self = shared_from_this();
  TrackRecordingQueue::Operation stop = [self, trackId]() -> Awaitable<void> {
    co_await self->stopRecordingNow(trackId);
  };
  co_await recordingQueue_.run(trackId, std::move(stop));
}

AudioEngine::Awaitable<void> AudioEngine::stopRecordingNow(std::uint16_t id) {
  auto coordinator = recordingCoordinator_;
  if (!coordinator) co_return;
  auto stop = [coordinator = std::move(coordinator), id]() mutable {
    coordinator->stopRecording(id);
    coordinator.reset();  // a coordinator dropped meanwhile ends here, off the strand
  };
  co_await runtime_.blocking().run(std::move(stop));
}

AudioEngine::Awaitable<int> AudioEngine::stopAllRecordings() {
  auto coordinator = recordingCoordinator_;
  if (!coordinator) co_return 0;
  const int recording = coordinator->getStats().recordingRecorders;
  auto stop = [coordinator = std::move(coordinator)]() mutable {
    coordinator->stopAll();
    coordinator.reset();
  };
  co_await runtime_.blocking().run(std::move(stop));
  co_return recording;
}

AudioEngine::Awaitable<int> AudioEngine::closeAllRecordings() {
  // A start still queued would otherwise open files after the sweep.
  co_await recordingQueue_.settled();
  if (!recordingCoordinator_) co_return 0;
  int recording = 0;
  try {
    recording = co_await stopAllRecordings();
  } catch (const std::exception& error) {
    Log::audio().error("Closing the recordings failed", {{"error", error.what()}});
  }
  if (recording >= 1) Log::audio().info("In-flight recordings closed", {{"count", recording}});
  co_return recording;
}

AudioEngine::Awaitable<void> AudioEngine::recordingOperationsSettled() {
  co_await recordingQueue_.settled();
}

// The settings that made it are changing: what made automatic starts fail
// may be mended, so no track waits any longer to try again.
std::shared_ptr<RecordingCoordinator> AudioEngine::dropRecordingCoordinator(const char* message) {
  auto dropped = std::exchange(recordingCoordinator_, nullptr);
  if (dropped) Log::audio().debug(message);
  autoStartBackoff_.endWaits();
  return dropped;
}

// Stops every recorder and withdraws every ring on the blocking pool; the
// last hold on the coordinator goes there too.
AudioEngine::Awaitable<void> AudioEngine::tearDown(std::shared_ptr<RecordingCoordinator> coordinator) {
  if (!coordinator) co_return;
  auto removeAll = [coordinator = std::move(coordinator)]() mutable {
    coordinator->removeAll();
    coordinator.reset();
  };
  co_await runtime_.blocking().run(std::move(removeAll));
}

void AudioEngine::tearDownLater(std::shared_ptr<RecordingCoordinator> coordinator) {
  if (!coordinator) return;
  auto task = [self = shared_from_this(), coordinator = std::move(coordinator)]() mutable -> Awaitable<void> {
    co_await self->tearDown(std::move(coordinator));
  };
  spawnDetached(control_, std::move(task), "recording coordinator teardown");
}

}  // namespace zx4
