#pragma once
// Whether one WebSocket client reads at all, judged by whether it answers:
// the server pings it now and then, and a client that reads answers by
// itself (browsers do, whatever the page is doing). A ping still unanswered
// means the client has read nothing since it went out, however much its
// receive buffer still takes in. One ping is out at a time, each with a
// payload of its own, and the next goes `interval` after the last. The clock
// is the caller's.

#include <chrono>
#include <cstdint>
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
  std::optional<std::string> pingDue(Clock::time_point now) {
    if (unansweredSince_ || (sent_ > 0 && now - lastSentAt_ < interval_)) return std::nullopt;
    ++sent_;
    lastSentAt_ = now;
    unansweredSince_ = now;
    return std::to_string(sent_);
  }

  // A pong answers the ping out only when it carries that ping's payload: a
  // pong the client sends unasked, or one for another ping, does not.
  void pongReceived(std::string_view payload) {
    if (unansweredSince_ && payload == std::to_string(sent_)) unansweredSince_.reset();
  }

  // When the ping still unanswered went out; none when every ping is answered.
  std::optional<Clock::time_point> unansweredSince() const { return unansweredSince_; }

 private:
  Clock::duration interval_;
  std::uint64_t sent_ = 0;
  Clock::time_point lastSentAt_{};
  std::optional<Clock::time_point> unansweredSince_;
};

}  // namespace zx4
