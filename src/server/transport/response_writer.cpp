/*
 * Serializes an HTTPResponse into bytes for an HTTP/1.x connection and builds the 400, 503 and 413
 * JSON answers. appendResponseHead() writes the status line, the response's own fields and then
 * those this writer settles from the body and the framing; appendResponse() adds the body when
 * sendsBody() allows one.
 */
#include "server/transport/response_writer.hpp"

#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// A line break in a value would end its field and let the rest be read as another one.
bool isSafeFieldText(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c >= 0x7F || c == ':') return false;
  }
  return true;
}

bool hasNoBody(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

}  // namespace

bool sendsBody(const HTTPResponse& response, ResponseFraming framing) {
  return !hasNoBody(response.status.code) && !framing.headRequest;
}

void appendResponse(std::string& out, const HTTPResponse& response, ResponseFraming framing) {
  appendResponseHead(out, response, framing);
  if (sendsBody(response, framing)) out += response.body;
}

void appendResponseHead(std::string& out, const HTTPResponse& response, ResponseFraming framing) {
  out += "HTTP/1.1 ";
  out += std::to_string(response.status.code);
  out += ' ';
  out += response.status.reason;
  out += "\r\n";
  for (const auto& [name, value] : response.headers.fields()) {
    // A field that fails is left out, and the rest of the response still goes.
    if (!isToken(name) || !isSafeFieldText(value)) continue;
    // The writer frames the message itself below, and a handler's copy could contradict it.
    if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Connection") ||
        equalsIgnoringCase(name, "Transfer-Encoding")) {
      continue;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // No answer may be read as another type than the one it declares.
  if (!response.headers.first("X-Content-Type-Options")) out += "X-Content-Type-Options: nosniff\r\n";
  const bool bodyless = hasNoBody(response.status.code);
  // A HEAD answer keeps its length: a 120-byte body gives "Content-Length: 120" though no body
  // follows.
  if (!bodyless) {
    out += "Content-Length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
  }
  // HTTP/1.1 keeps a connection open by default, 1.0 only when told so.
  if (!framing.keepAlive) {
    out += "Connection: close\r\n";
  } else if (framing.http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

HTTPResponse badRequestResponse(std::string_view message) {
  return HTTPResponse::json(HTTPStatuses::badRequest, JSONSerializer::serializeErrorMessage(message));
}

HTTPResponse busyResponse(std::string_view message) {
  auto response = HTTPResponse::json(HTTPStatuses::serviceUnavailable, JSONSerializer::serializeErrorMessage(message));
  response.headers.add("Retry-After", "1");
  return response;
}

HTTPResponse tooLargeResponse(std::size_t limit) {
  return HTTPResponse::json(httpStatus(413), JSONSerializer::serializeError(RequestBodyError::tooLarge(limit)));
}

}  // namespace zx4
