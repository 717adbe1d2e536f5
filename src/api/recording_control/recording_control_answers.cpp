/*
 * Builds the HTTP responses the recording control handlers return, without state or engine calls.
 * Successes are written by a JSON writer or as fixed text, and refusals go through the compact
 * error helper, except a failed start, whose status comes from the error itself.
 */
#include "api/recording_control/recording_control_answers.hpp"

#include <string>

#include "api/compact_error.hpp"
#include "common/json/json_writer.hpp"
#include "recording/recording_coordinator.hpp"
#include "server/json_serializer.hpp"
#include "server/response_builder.hpp"

namespace zx4::RecordingControlAnswers {
namespace {

HTTPResponse statusAnswer(std::string_view status, std::uint16_t trackId) {
  json::JSONWriter writer;
  writer.beginObject().member("status", status).member("trackId", trackId).endObject();
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

}  // namespace

HTTPResponse invalidTrackId() {
  return compactError(HTTPStatuses::badRequest, "Invalid trackId (must be 1-256)");
}

HTTPResponse trackNotFound(std::uint16_t trackId) {
  return compactError(HTTPStatuses::notFound, "Track " + std::to_string(trackId) + " not found");
}

// The status is 500 whatever the error's type; only its sentence reaches the client.
HTTPResponse prepareFailed(const std::exception& error) {
  return compactError(HTTPStatuses::internalServerError, error.what());
}

// Unlike a failed prepare, the status is taken from the error, so a refusal by a stopped engine
// can answer 409.
HTTPResponse startFailed(const std::exception& error) {
  return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

HTTPResponse prepared(std::uint16_t trackId) { return statusAnswer("prepared", trackId); }
HTTPResponse recording(std::uint16_t trackId) { return statusAnswer("recording", trackId); }
HTTPResponse stopped(std::uint16_t trackId) { return statusAnswer("stopped", trackId); }

HTTPResponse allStopped() { return HTTPResponse::json(HTTPStatuses::ok, R"({"status":"all_stopped"})"); }

// "active" tells whether there are stats at all, not whether anything records: counters that are
// all zero still answer true. Without stats the counters are left out, so a client has to test
// "active" first.
HTTPResponse stats(const std::optional<RecordingStats>& stats) {
  if (!stats) return HTTPResponse::json(HTTPStatuses::ok, R"({"active":false})");
  json::JSONWriter writer;
  writer.beginObject(json::Layout::indented)
      .member("active", true)
      .member("activeRecorders", stats->activeRecorders)
      .member("recordingRecorders", stats->recordingRecorders)
      .member("totalSamplesWritten", stats->totalSamplesWritten)
      .member("totalOverruns", stats->totalOverruns)
      .endObject();
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

// A track without a recorder is still a 200 answer, with "hasRecorder" carrying the news.
HTTPResponse trackStatus(std::uint16_t trackId, const TrackRecorderStatus& status) {
  json::JSONWriter writer;
  writer.beginObject(json::Layout::indented)
      .member("trackId", trackId)
      .member("hasRecorder", status.hasRecorder)
      .member("isRecording", status.isRecording)
      .endObject();
  return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

}  // namespace zx4::RecordingControlAnswers
