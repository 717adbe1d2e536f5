/*
 * Writes two JSON error answers, a plain message under a status the caller picks and a 409 refusal
 * that also carries track counts.
 */
#include "api/compact_error.hpp"

#include <string>

#include "common/json/json_writer.hpp"

namespace zx4 {

HTTPResponse compactError(HTTPStatus status, std::string_view message) {
  json::JSONWriter writer;
  writer.beginObject().member("error", message).endObject();
  return HTTPResponse::json(status, writer.take());
}

// Checks nothing itself: the caller decides that the change is refused, and the counts are written
// as given, zero included.
HTTPResponse recordingActiveError(std::string_view what, int armedTracks, int recordingTracks) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("error", "Cannot change " + std::string(what) + " while recording or armed")
      .member("code", "RECORDING_ACTIVE")
      .member("armedTracks", armedTracks)
      .member("recordingTracks", recordingTracks)
      .endObject();
  return HTTPResponse::json(HTTPStatuses::conflict, writer.take());
}

}  // namespace zx4
