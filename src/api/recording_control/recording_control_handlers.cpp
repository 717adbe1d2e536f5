// The recording control handlers. Each makes one call into the engine (or
// reads it) on the control strand. A track id that names no track is
// refused with 404 before the engine is asked to prepare or start it, and
// a start that did not begin a take always answers an error (a stopped
// engine refuses it, 409): success means the files are open. Log records are written by plain functions because
// g++ 12 cannot keep an initializer list in a coroutine frame.

#include "api/recording_control/recording_control_handlers.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "api/live/state_hub.hpp"
#include "api/recording_control/recording_control_answers.hpp"
#include "api/request_failure_log.hpp"
#include "api/tracks/track_messages.hpp"
#include "api/tracks/track_request_values.hpp"
#include "common/logging/log.hpp"
#include "engine/services/recording_service.hpp"
#include "engine/track_table.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "render/track_recording_state.hpp"

namespace zx4::RecordingControlHandlers {
namespace {

std::optional<std::uint16_t> recordingTrackId(const HTTPRequest& request) {
  const auto segment = request.parameters.get("trackId");
  return segment ? parseTrackId(*segment) : std::nullopt;
}

void logSuccess(const char* message, std::uint16_t trackId) { Log::api().info(message, {{"trackId", trackId}}); }

void logFailure(const char* message, std::uint16_t trackId, const std::exception& error) {
  logRequestFailure(message, error, {{"trackId", trackId}});
}

void logStopAllFailure(const std::exception& error) { logRequestFailure("Failed to stop all recordings", error); }

void logUnknownTrack(const char* message, std::uint16_t trackId) {
  Log::api().warning(message, {{"trackId", trackId}});
}

// What the live clients see when a start or a stop changes a track's
// state: the same event a PATCH of its state pushes.
void pushState(StateHub& hub, std::uint16_t trackId, std::uint32_t state) {
  hub.broadcast(trackUpdatedStateMessage(trackId, {{"trackState", state}}));
}

// A start's state as the track shows it once the start returned: armed when
// its take has no audio (the device went meanwhile).
void pushStartedState(StateHub& hub, const TrackTable& tracks, std::uint16_t trackId) {
  if (const auto track = tracks.get(trackId)) pushState(hub, trackId, track->trackState);
}

// The track vanished while its start was in its turn (a delete came first).
bool deletedMeanwhile(const std::exception& error, const TrackTable& tracks, std::uint16_t trackId) {
  const auto* refusal = dynamic_cast<const RecordingCoordinatorError*>(&error);
  return refusal && refusal->kind() == RecordingCoordinatorErrorCase::recorderNotFound && !tracks.get(trackId);
}

}  // namespace

asio::awaitable<HTTPResponse> prepare(HTTPRequest& request, RecordingService& recording, const TrackTable& tracks) {
  const auto id = recordingTrackId(request);
  if (!id) co_return RecordingControlAnswers::invalidTrackId();
  if (!tracks.get(*id)) {
    logUnknownTrack("Cannot prepare recording: track not found", *id);
    co_return RecordingControlAnswers::trackNotFound(*id);
  }
  try {
    recording.prepare(*id);
  } catch (const std::exception& error) {
    logFailure("Failed to prepare track for recording", *id, error);
    co_return RecordingControlAnswers::prepareFailed(error);
  }
  logSuccess("Track prepared for recording", *id);
  co_return RecordingControlAnswers::prepared(*id);
}

asio::awaitable<HTTPResponse> start(HTTPRequest& request, RecordingService& recording, const TrackTable& tracks,
                                    StateHub& hub) {
  const auto id = recordingTrackId(request);
  if (!id) co_return RecordingControlAnswers::invalidTrackId();
  if (!tracks.get(*id)) {
    logUnknownTrack("Cannot start recording: track not found", *id);
    co_return RecordingControlAnswers::trackNotFound(*id);
  }
  bool setManual = false;
  try {
    setManual = co_await recording.start(*id);
  } catch (const std::exception& error) {
    logFailure("Failed to start recording", *id, error);
    if (deletedMeanwhile(error, tracks, *id)) co_return RecordingControlAnswers::trackNotFound(*id);
    co_return RecordingControlAnswers::startFailed(error);
  }
  if (setManual) pushStartedState(hub, tracks, *id);
  logSuccess("Recording started for track", *id);
  co_return RecordingControlAnswers::recording(*id);
}

asio::awaitable<HTTPResponse> stop(HTTPRequest& request, RecordingService& recording, StateHub& hub) {
  const auto id = recordingTrackId(request);
  if (!id) co_return RecordingControlAnswers::invalidTrackId();
  bool setIdle = false;
  try {
    setIdle = co_await recording.stop(*id);
  } catch (const std::exception& error) {
    logFailure("Failed to stop recording", *id, error);
    co_return HTTPResponse::error(error);
  }
  if (setIdle) pushState(hub, *id, TrackRecordingState::idle);
  logSuccess("Recording stopped for track", *id);
  co_return RecordingControlAnswers::stopped(*id);
}

asio::awaitable<HTTPResponse> stopAll(RecordingService& recording, StateHub& hub) {
  std::vector<std::uint16_t> setIdle;
  try {
    setIdle = co_await recording.stopAll();
  } catch (const std::exception& error) {
    logStopAllFailure(error);
    co_return HTTPResponse::error(error);
  }
  for (const auto id : setIdle) pushState(hub, id, TrackRecordingState::idle);
  Log::api().info("All recordings stopped");
  co_return RecordingControlAnswers::allStopped();
}

asio::awaitable<HTTPResponse> stats(RecordingService& recording) {
  co_return RecordingControlAnswers::stats(recording.stats());
}

asio::awaitable<HTTPResponse> trackStatus(HTTPRequest& request, RecordingService& recording) {
  const auto id = recordingTrackId(request);
  if (!id) co_return RecordingControlAnswers::invalidTrackId();
  co_return RecordingControlAnswers::trackStatus(*id, recording.trackStatus(*id));
}

}  // namespace zx4::RecordingControlHandlers
