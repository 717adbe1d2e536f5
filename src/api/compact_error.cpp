#include "api/compact_error.hpp"

#include <string>

#include "common/json/json_writer.hpp"

namespace zx4 {

HttpResponse compactError(HttpStatus status, std::string_view message) {
  json::JsonWriter writer;
  writer.beginObject().member("error", message).endObject();
  return HttpResponse::json(status, writer.take());
}

HttpResponse recordingActiveError(std::string_view what, int armedTracks, int recordingTracks) {
  json::JsonWriter writer;
  writer.beginObject()
      .member("error", "Cannot change " + std::string(what) + " while recording or armed")
      .member("code", "RECORDING_ACTIVE")
      .member("armedTracks", armedTracks)
      .member("recordingTracks", recordingTracks)
      .endObject();
  return HttpResponse::json(HttpStatuses::conflict, writer.take());
}

}  // namespace zx4
