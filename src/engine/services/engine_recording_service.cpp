/*
 * Puts the recording control interface over the engine, partly through its own methods and partly
 * through free functions that take the engine by reference. The adapter keeps only its share of
 * the engine, and results and exceptions pass through unchanged.
 */
#include "engine/audio_engine.hpp"
#include "engine/recording_start.hpp"
#include "engine/recording_stop.hpp"
#include "engine/services/recording_service.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

class EngineRecordingService final : public RecordingService {
 public:
  explicit EngineRecordingService(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  void prepare(std::uint16_t trackId) override { engine_->prepareTrackForRecording(trackId); }
  // Not a coroutine itself: the awaitable is given a plain engine reference, no share of
  // ownership, so the caller must keep this service or the engine alive until it completes.
  Awaitable<bool> start(std::uint16_t trackId) override { return startTrackRecording(*engine_, trackId); }
  Awaitable<bool> stop(std::uint16_t trackId) override { return stopTrackRecording(*engine_, trackId); }
  Awaitable<std::vector<std::uint16_t>> stopAll() override { return stopEveryTrackRecording(*engine_); }
  std::optional<RecordingStats> stats() const override { return engine_->recordingStats(); }
  TrackRecorderStatus trackStatus(std::uint16_t trackId) const override {
    return trackRecorderStatus(*engine_, trackId);
  }

 private:
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace

std::shared_ptr<RecordingService> makeRecordingService(std::shared_ptr<AudioEngine> engine) {
  return std::make_shared<EngineRecordingService>(std::move(engine));
}

}  // namespace zx4
