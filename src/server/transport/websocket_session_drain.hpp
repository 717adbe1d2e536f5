#pragma once
// The drain watch of a WebSocket session: a client is judged by what the
// server itself still holds for it (its queue, the write under way, bytes
// its socket has not sent, a ping it has not answered), never by what the
// network acknowledges, since a client with a large receive buffer is
// acknowledged long after it stopped reading. Included at the end of
// websocket_session.hpp.

#include <chrono>
#include <cstdint>
#include <optional>

#include "server/transport/drain_watch.hpp"
#include "server/transport/socket_backlog.hpp"
#include "server/transport/websocket_session.hpp"

namespace zx4 {

// Ten times per stall limit, looks at what the server still holds for
// the client (see DrainWatch); tells the roster how far behind it is, and
// drops it once a message has waited for it the whole limit.
template <class Stream>
asio::awaitable<void> WebSocketSession<Stream>::watchDrain() {
  using Clock = std::chrono::steady_clock;
  const auto limit = core_->limits.webSocketStallLimit;
  const int socket = boost::beast::get_lowest_layer(ws_).native_handle();
  const auto first = socketBacklog(socket);
  if (!first || limit <= Clock::duration::zero()) co_return;
  DrainWatch watch(limit);
  std::uint64_t sent = first->sent;
  std::optional<Clock::time_point> unsentSince;
  while (!socketClosed_) {
    drainTimer_.expires_after(limit / 10);
    co_await drainTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (socketClosed_) break;
    const auto backlog = socketBacklog(socket);
    if (!backlog) continue;
    const auto now = Clock::now();
    pingWhenDue(now);
    // Bytes the socket holds unsent, and sends none of, have waited at
    // least since the check that first found them so.
    const bool unsentStill = backlog->unsent && backlog->sent == sent;
    sent = backlog->sent;
    unsentSince = unsentStill ? unsentSince.value_or(now) : std::optional<Clock::time_point>();
    const auto verdict = watch.check(now, oldestWaiting(now, unsentSince));
    if (verdict == DrainWatch::Verdict::stalled) {
      drop("not reading", {{"stalledSeconds", std::chrono::duration<double>(limit).count()}});
      break;
    }
    core_->sessions->report(this, verdict == DrainWatch::Verdict::behind ? std::optional(watch.behindSince())
                                                                         : std::nullopt);
  }
}

// When the oldest of what the server holds for the client was queued:
// unsent in its socket, in the write under way, or in its queue; or when
// the ping that counts against it went out (see PongWatch), while the
// handler reads (without a read no pong can be seen).
template <class Stream>
std::optional<std::chrono::steady_clock::time_point> WebSocketSession<Stream>::oldestWaiting(
  std::chrono::steady_clock::time_point now, std::optional<std::chrono::steady_clock::time_point> unsentSince) const {
  auto oldest = unsentSince;
  const auto keep = [&oldest](std::chrono::steady_clock::time_point queuedAt) {
    if (!oldest || queuedAt < *oldest) oldest = queuedAt;
  };
  if (writing_) keep(writeQueuedAt_);
  if (const auto queued = queue_.oldestQueuedAt()) keep(*queued);
  if (const auto pinged = pongs_.unansweredSince(now); pinged && reading_) keep(*pinged);
  return oldest;
}

// A client that reads answers a ping by itself, however large its receive
// buffer: one that does not is behind from the ping on (once it has
// answered one, when the ping is half a limit old), and dropped once it has
// left it unanswered the stall limit. Pings go out only while the handler reads,
// which is when the pong can be seen.
template <class Stream>
void WebSocketSession<Stream>::pingWhenDue(std::chrono::steady_clock::time_point now) {
  if (!reading_ || pinging_ || closeQueued_ || socketClosed_) return;
  const auto payload = pongs_.pingDue(now);
  if (!payload) return;
  pinging_ = true;
  ws_.async_ping(boost::beast::websocket::ping_data(payload->data(), payload->size()),
                 [self = this->shared_from_this()](boost::system::error_code) { self->pinging_ = false; });
}

}  // namespace zx4
