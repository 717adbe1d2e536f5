#pragma once
// The bytes of an answer on an HTTP/1.1 connection.

#include <string>

#include "server/http_message.hpp"

namespace zx4 {

struct ResponseFraming {
  bool keepAlive = true;
  bool headRequest = false;  // the body is left out, its length stays
  bool http10 = false;       // a kept-alive HTTP/1.0 connection says so
};

// Appends the status line, the headers (fields whose name or value could
// split the header are left out), Content-Length and Connection as needed,
// and the body.
void appendResponse(std::string& out, const HTTPResponse& response, ResponseFraming framing);
// The same without the body, which the caller sends after it when
// sendsBody() says so.
void appendResponseHead(std::string& out, const HTTPResponse& response, ResponseFraming framing);
bool sendsBody(const HTTPResponse& response, ResponseFraming framing);

// 400 with a JSON error object, closing the connection.
HTTPResponse badRequestResponse(std::string_view message);

// 503 with a JSON error object: the server holds as many clients as it
// takes; the client may try again in a moment.
HTTPResponse busyResponse(std::string_view message);

// 413 with the generic error object of a body over `limit` bytes.
HTTPResponse tooLargeResponse(std::size_t limit);

}  // namespace zx4
