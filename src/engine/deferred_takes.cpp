// Takes asked of a stopped engine begin once it runs. The decision is taken
// in the track's turn, where the start would open its files, so that a
// start the engine's run overtakes opens them at once and one it does not
// is marked before the engine's start looks for the waiting takes.

#include "engine/deferred_takes.hpp"

#include <optional>
#include <string>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

constexpr const char* kEngineNotRunning = "The engine is not running: the take begins once it runs.";

void logDeferred(std::uint16_t id) {
  Log::audio().info("Manual recording waits for the engine to run", {{"trackId", id}});
}

void logStarted(std::uint16_t id) {
  Log::audio().info("Manual recording started for track once the engine ran", {{"trackId", id}});
}

void logFailed(std::uint16_t id, const std::string& error) {
  Log::audio().error("Failed to start manual recording", {{"trackId", id}, {"error", error}});
}

}  // namespace

// The track's waiting take begins, in its turn. The mark is what says a
// take waits (the table's state follows what clients are shown): a track
// set to another state or deleted meanwhile lost it, and one whose engine
// stopped again before its turn goes on waiting.
boost::asio::awaitable<void> DeferredTakes::startWaiting(std::shared_ptr<AudioEngine> engine, std::uint16_t id) {
  TrackTable& tracks = engine->trackTable_;
  const auto found = tracks.tracks().find(id);
  if (found == tracks.tracks().end() || !waiting(*engine, id) || !engine->running()) co_return;
  const Track track = found->second;
  std::optional<std::string> failure;
  try {
    engine->prepareTrackForRecording(id);
    co_await engine->getOrCreateRecordingCoordinator()->startRecording(track, std::nullopt);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!tracks.tracks().contains(id)) co_return;  // deleted while its files opened
  if (failure) {
    logFailed(id, *failure);
    co_await engine->trackConditions_.noteRecordingError(id, *failure, RecordingFault::startFailed);
    co_return;
  }
  logStarted(id);
  co_await engine->trackConditions_.noteRecordingError(id, std::nullopt);
}

void DeferredTakes::defer(AudioEngine& engine, std::uint16_t id) {
  logDeferred(id);
  engine.trackTable_.setRecordingError(id, kEngineNotRunning, RecordingFault::engineStopped);
}

bool DeferredTakes::waiting(const AudioEngine& engine, std::uint16_t id) {
  return engine.trackTable_.faultOf(id) == RecordingFault::engineStopped;
}

void DeferredTakes::startAll(AudioEngine& engine) {
  const auto self = engine.shared_from_this();
  for (const auto& [id, track] : engine.trackTable_.tracks()) {
    if (!waiting(engine, id)) continue;
    TrackRecordingQueue::Operation start = [self, id]() -> boost::asio::awaitable<void> {
      co_await startWaiting(self, id);
    };
    engine.recording_.queue().post(id, std::move(start), "deferred manual recording");
  }
}

}  // namespace zx4
