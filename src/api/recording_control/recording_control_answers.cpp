#include "api/recording_control/recording_control_answers.hpp"

#include <string>

#include "api/compact_error.hpp"
#include "common/json/json_writer.hpp"
#include "recording/recording_coordinator.hpp"
#include "server/json_serializer.hpp"
#include "server/response_builder.hpp"

namespace zx4::RecordingControlAnswers {
namespace {

HttpResponse statusAnswer(std::string_view status, std::uint16_t trackId) {
  json::JsonWriter writer;
  writer.beginObject().member("status", status).member("trackId", trackId).endObject();
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

}  // namespace

HttpResponse invalidTrackId() {
  return compactError(HttpStatuses::badRequest, "Invalid trackId (must be 1-256)");
}

HttpResponse trackNotFound(std::uint16_t trackId) {
  return compactError(HttpStatuses::notFound, "Track " + std::to_string(trackId) + " not found");
}

HttpResponse prepareFailed(const std::exception& error) {
  return compactError(HttpStatuses::internalServerError, error.what());
}

HttpResponse startFailed(const std::exception& error) {
  return HttpResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

HttpResponse prepared(std::uint16_t trackId) { return statusAnswer("prepared", trackId); }
HttpResponse recording(std::uint16_t trackId) { return statusAnswer("recording", trackId); }
HttpResponse stopped(std::uint16_t trackId) { return statusAnswer("stopped", trackId); }

HttpResponse allStopped() { return HttpResponse::json(HttpStatuses::ok, R"({"status":"all_stopped"})"); }

HttpResponse stats(const std::optional<RecordingStats>& stats) {
  if (!stats) return HttpResponse::json(HttpStatuses::ok, R"({"active":false})");
  json::JsonWriter writer;
  writer.beginObject(json::Layout::indented)
      .member("active", true)
      .member("activeRecorders", stats->activeRecorders)
      .member("recordingRecorders", stats->recordingRecorders)
      .member("totalSamplesWritten", stats->totalSamplesWritten)
      .member("totalOverruns", stats->totalOverruns)
      .endObject();
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

HttpResponse trackStatus(std::uint16_t trackId, const TrackRecorderStatus& status) {
  json::JsonWriter writer;
  writer.beginObject(json::Layout::indented)
      .member("trackId", trackId)
      .member("hasRecorder", status.hasRecorder)
      .member("isRecording", status.isRecording)
      .endObject();
  return HttpResponse::json(HttpStatuses::ok, writer.take());
}

}  // namespace zx4::RecordingControlAnswers
