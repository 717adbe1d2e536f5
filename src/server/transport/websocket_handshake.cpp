/*
 * Judges whether a request may become a WebSocket connection. One check recognises the wish to
 * upgrade, another verifies the fields the handshake needs, and the refusal function combines both
 * with the host and origin policies. An empty optional means no objection, not that a WebSocket
 * route matched.
 */
#include "server/transport/websocket_handshake.hpp"

#include "server/host_check.hpp"
#include "server/origin_check.hpp"
#include "server/transport/request_parser.hpp"
#include "server/transport/response_writer.hpp"

namespace zx4 {
namespace {

// Returns a view into the given text, so it lives no longer than that text; nothing but blanks
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A base64 text of exactly 16 bytes: 22 characters and "==".
bool isSixteenByteKey(std::string_view key) {
  key = trimmed(key);
  // 16 bytes are 128 bits, which at 6 bits a character need 22 characters, padded to 24. The size
  // test also keeps substr(22) within range.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    if (!isBase64Character(key[i])) return false;
  }
  return true;
}

}  // namespace

bool headerHasToken(std::string_view value, std::string_view token) {
  std::size_t start = 0;
  // For "keep-alive, Upgrade" (19 characters) the items are 0 to 10 and 11 to 19; start then
  // becomes 20 and the loop ends. An empty value still gets one pass, with an empty item.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    if (equalsIgnoringCase(trimmed(value.substr(start, end - start)), token)) return true;
    start = end + 1;
  }
  return false;
}

bool asksForWebSocket(const HTTPHeaders& headers) {
  const auto upgrade = headers.first("Upgrade");
  return upgrade && headerHasToken(*upgrade, "websocket");
}

std::optional<std::string> webSocketHandshakeProblem(const HTTPRequest& request) {
  if (request.method != "GET") return "WebSocket upgrade must use GET";
  if (!asksForWebSocket(request.headers)) return "Missing Upgrade: websocket";
  const auto connection = request.headers.first("Connection");
  // Matched as one token of a list, since clients may send "keep-alive, Upgrade" here.
  if (!connection || !headerHasToken(*connection, "upgrade")) return "Missing Connection: Upgrade";
  const auto version = request.headers.first("Sec-WebSocket-Version");
  if (!version || trimmed(*version) != "13") return "Unsupported Sec-WebSocket-Version";
  const auto key = request.headers.first("Sec-WebSocket-Key");
  if (!key || !isSixteenByteKey(*key)) return "Invalid Sec-WebSocket-Key";
  return std::nullopt;
}

std::optional<HTTPResponse> upgradeRefusal(const OriginPolicy& policy, const ParsedRequest& parsed, bool bytesFollow) {
  const HTTPRequest& request = parsed.request;
  // The host check covers plain requests too, not just upgrades.
  if (!policy.hosts().allows(request)) return hostRefusal();
  // Tested before the route, so an upgrade from a refused origin is turned down even where only an
  // HTTP route matched.
  if (asksForWebSocket(request.headers) && !policy.allows(request)) return originRefusal();
  // From here on only requests bound for a WebSocket route are judged; others pass even with body
  // bytes following.
  if (parsed.webSocketRoute == nullptr) return std::nullopt;
  if (bytesFollow) return badRequestResponse("Unexpected data after the WebSocket handshake");
  if (auto problem = webSocketHandshakeProblem(request)) return badRequestResponse(*problem);
  return std::nullopt;
}

}  // namespace zx4
