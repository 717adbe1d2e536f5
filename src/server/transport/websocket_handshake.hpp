#pragma once
// Our side of the WebSocket opening handshake (RFC 6455): whether a request
// asks for a WebSocket at all, what is wrong with one that does, and the
// answer that refuses an upgrade before its route is asked.

#include <optional>
#include <string>

#include "server/http_message.hpp"

namespace zx4 {

class OriginPolicy;
struct ParsedRequest;

// The request carries "Upgrade: websocket".
bool asksForWebSocket(const HTTPHeaders& headers);

// Why the request is not a valid version-13 opening handshake; none when it is.
std::optional<std::string> webSocketHandshakeProblem(const HTTPRequest& request);

// The answer refusing the upgrade `parsed` asks for (`bytesFollow`: the
// client sent more after its head): a Host or, for a WebSocket, an Origin
// the policy refuses, then, when a WebSocket route matched, a handshake that
// is not valid. None when it may go on (without a WebSocket route, as an
// ordinary request).
std::optional<HTTPResponse> upgradeRefusal(const OriginPolicy& policy, const ParsedRequest& parsed, bool bytesFollow);

// True when the comma-separated header value holds `token` (any case).
bool headerHasToken(std::string_view value, std::string_view token);

}  // namespace zx4
