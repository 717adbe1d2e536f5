#pragma once
// Whether one WebSocket client reads at all, judged by whether it answers:
// the server pings it now and then, and a client that reads answers by
// itself (browsers do, whatever the page is doing). A ping still unanswered
// means the client has read nothing since it went out, however much its
// receive buffer still takes in. One ping is out at a time, and the next
// goes `interval` after the last. Each carries random bytes of its own, so
// only a pong that echoes them answers it: a client that does not read
// cannot answer by guessing, nor with pongs sent unasked.
//
// A client is judged by whether it answers, not by how fast: once it has
// answered a ping it is known to read, and its next ping counts against it
// only when the one after would have been due (`interval` after it went
// out), so a slow link is never taken for a client that does not read. The
// clock is the caller's.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zx4 {

class PongWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PongWatch(Clock::duration interval) : interval_(interval) {}

  // The payload of the ping to send at `now`, when one is due: every ping
  // so far is answered and the last went `interval` ago, or none went yet.
  // None as well when no random bytes can be had.
  std::optional<std::string> pingDue(Clock::time_point now);

  // Only a pong that carries the payload of the ping out answers it.
  void pongReceived(std::string_view payload);

  // When the ping that counts against the client at `now` went out: the one
  // it has not answered, from the moment it went out until the client has
  // answered one, then only once it is `interval` old. None otherwise.
  std::optional<Clock::time_point> unansweredSince(Clock::time_point now) const;

 private:
  Clock::duration interval_;
  bool answeredAny_ = false;
  std::optional<Clock::time_point> lastSentAt_;
  std::optional<std::string> outstanding_;  // the payload of the ping out
};

}  // namespace zx4
