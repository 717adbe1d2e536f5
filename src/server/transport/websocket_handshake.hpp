#pragma once
// Our side of the WebSocket opening handshake (RFC 6455): whether a request
// asks for a WebSocket at all, and what is wrong with one that does.

#include <optional>
#include <string>

#include "server/http_message.hpp"

namespace zx4 {

// The request carries "Upgrade: websocket".
bool asksForWebSocket(const HTTPHeaders& headers);

// Why the request is not a valid version-13 opening handshake; none when it is.
std::optional<std::string> webSocketHandshakeProblem(const HTTPRequest& request);

// True when the comma-separated header value holds `token` (any case).
bool headerHasToken(std::string_view value, std::string_view token);

}  // namespace zx4
