#pragma once
// The body of POST /api/monitor/sessions and the answers to the session
// service's refusals.

#include <optional>
#include <string>
#include <string_view>

#include "server/http_message.hpp"

namespace zx4 {

class MonitorSessionError;

struct MonitorSessionRequest {
  // The session the browser had; absent, null or stale: a new session.
  std::optional<std::string> sessionId;
  // The wanted name of a new session; absent, null or blank: generated.
  std::optional<std::string> name;

  // An empty body asks for nothing; any other body must be a JSON object
  // whose two keys hold a string or null (other keys are ignored). Throws
  // BusBodyError (400) otherwise.
  static MonitorSessionRequest decode(std::string_view body);
};

namespace MonitorSessionAnswers {

// Logs the refusal and answers it with its own compact body: 503 with
// "maxSessions" when full, 409 with "name" for a taken name, 503 when no
// free name was found, 400 for a name that breaks the naming rules.
HTTPResponse refusal(const MonitorSessionError& error);

}  // namespace MonitorSessionAnswers
}  // namespace zx4
