/*
 * Decodes the request for a monitor session and turns the session service's refusals into HTTP
 * answers. Decoding only settles the types of the two optional texts; whether they name a usable
 * session is left to the service.
 */
#include "api/monitor_sessions/monitor_session_request.hpp"

#include <nlohmann/json.hpp>

#include "api/buses/bus_body_errors.hpp"
#include "api/request_body.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "monitoring/monitor_session_error.hpp"

namespace zx4 {

MonitorSessionRequest MonitorSessionRequest::decode(std::string_view body) {
  // Returned before parsing, because empty text is not valid JSON and would otherwise be refused.
  if (body.empty()) return {};
  return readObjectBody(
      body,
      [](const nlohmann::json& object) {
        return MonitorSessionRequest{JSONRead::optionalString(object, "sessionId"),
                                     JSONRead::optionalString(object, "name")};
      },
      [](const char* sentence) { return BusBodyError::undecodable(sentence); });
}

namespace MonitorSessionAnswers {
namespace {

HTTPResponse answer(HTTPStatus status, json::JSONWriter& writer) {
  return HTTPResponse::json(status, writer.take());
}

}  // namespace

HTTPResponse refusal(const MonitorSessionError& error) {
  json::JSONWriter writer;
  writer.beginObject();
  // Each case only adds members to the object opened above and closed below, so a new kind needs
  // its own case or its answer would be an empty object.
  switch (error.kind()) {
    case MonitorSessionErrorCase::capacityExceeded:
      Log::api().warning("Monitor session refused: capacity exceeded", {{"limit", error.limit()}});
      writer.member("error", "Too many monitoring sessions, try again later").member("maxSessions", error.limit());
      break;
    case MonitorSessionErrorCase::nameAlreadyTaken:
      Log::api().warning("Monitor session refused: name already taken", {{"name", error.name()}});
      writer.member("error", "Session name already taken: " + error.name()).member("name", error.name());
      break;
    case MonitorSessionErrorCase::nameGenerationExhausted:
      Log::api().warning("Monitor session refused: no free name found");
      writer.member("error", "Could not find a free session name, try again");
      break;
    case MonitorSessionErrorCase::nameTooLong:
    case MonitorSessionErrorCase::nameHasControlCharacters:
      // These two kinds carry their explanation in the error's own text and, unlike the others,
      // are not logged.
      writer.member("error", error.what());
      break;
  }
  writer.endObject();
  // The status comes from the error and not from the switch, so the two must be kept in step when
  // a kind changes.
  return answer(error.httpStatus(), writer);
}

}  // namespace MonitorSessionAnswers
}  // namespace zx4
