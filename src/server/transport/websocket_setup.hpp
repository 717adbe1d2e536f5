#pragma once
// How the WebSocket stream of an upgraded connection is set up before its
// handshake: the close timeout and the route's pings, the cap on a client's
// message, one frame per message, the socket's send buffer when the route
// bounds it, the close codes a client may use, where the client's pongs go,
// no compression, and the fields of the handshake's answer. Internal to the
// transport: it includes Beast, so only the session includes it.

#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http_message.hpp"
#include "server/transport/server_core.hpp"
#include "server/websocket_send_queue.hpp"

namespace zx4 {

// The codes a peer may close with; 0 stands for a close frame with no code
// at all.
inline bool validCloseCode(std::uint16_t code) {
  return code == 0 || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

// `WSStream` is Beast's stream over the session's write gate;
// `pongReceived(payload)` hears every pong the client sends, while a read
// is under way.
template <class WSStream, class PongReceived>
void configureWebSocket(WSStream& ws, const ServerLimits& limits, HTTPHeaders extraHeaders,
                        const WebSocketSendPolicy& policy, PongReceived pongReceived) {
  namespace websocket = boost::beast::websocket;
  const bool pings = policy.idleTimeout > std::chrono::steady_clock::duration::zero();
  ws.set_option(websocket::stream_base::timeout{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.webSocketCloseTimeout),
      pings ? policy.idleTimeout : websocket::stream_base::none(), pings});
  ws.read_message_max(limits.webSocketMaxMessageBytes);
  // Each message goes out as one frame in one write. Split at Beast's
  // 4096-byte write buffer, a 4104-byte audio frame costs two writes and
  // wakes the client twice.
  ws.auto_fragment(false);
  if (policy.socketSendBytes > 0) {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws).set_option(
        boost::asio::socket_base::send_buffer_size(static_cast<int>(policy.socketSendBytes)), ignored);
  }
  // The client's pongs tell whether it reads. Beast fails a close frame
  // whose code is reserved, but echoes codes past the range any application
  // may use.
  ws.control_callback([&ws, pongReceived](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongReceived(std::string_view(payload.data(), payload.size()));
    if (kind == websocket::frame_type::close && !validCloseCode(ws.reason().code)) {
      ws.next_layer().answerCloseWith(websocket::close_code::protocol_error);
    }
  });
  websocket::permessage_deflate deflate;
  deflate.server_enable = false;
  ws.set_option(deflate);
  ws.set_option(websocket::stream_base::decorator(
      [headers = std::move(extraHeaders)](websocket::response_type& response) {
        // Like every other answer, the upgrade forbids content sniffing.
        response.set("X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : headers.fields()) response.set(name, value);
      }));
}

// The upgrade request as Beast's handshake takes it.
inline boost::beast::http::request<boost::beast::http::empty_body> handshakeRequest(const HTTPRequest& request) {
  std::string target = request.path;
  if (request.query) target += "?" + *request.query;
  boost::beast::http::request<boost::beast::http::empty_body> handshake{boost::beast::http::verb::get, target, 11};
  for (const auto& [name, value] : request.headers.fields()) handshake.insert(name, value);
  return handshake;
}

}  // namespace zx4
