#pragma once
// The room of one connection's answers under the bound on large answers
// held (see ConnectionRoster), judged by the route of the request it serves:
// only a read's answer may be left unbuilt (a write's effect is the
// client's intent, whatever becomes of its answer), and the hold ends with
// release() (the body was written or dropped) or when the connection leaves
// the roster.

#include "server/answer_room.hpp"
#include "server/http_message.hpp"
#include "server/transport/connection_roster.hpp"

namespace zx4 {

inline constexpr const char* kNoRoomForAnswers = "Too many answers waiting for their clients";

class AnswerHold final : public AnswerRoom {
 public:
  using Clock = std::chrono::steady_clock;

  AnswerHold(ConnectionRoster& roster, const ConnectionRoster::Member* member) : roster_(roster), member_(member) {}

  // The request about to be answered is `route`'s (none: no route matched).
  void serving(const HTTPRoute* route) {
    route_ = route;
    refused_ = false;
  }

  std::optional<HTTPResponse> refusal(const HTTPRequest& request) override;
  void built(HTTPResponse& response) override;
  bool answerLikelySmall() const override { return roster_.answerLikelySmall(route_); }

  bool holding() const { return holding_; }
  // The answer is being written: it began, or its client took some.
  void progress();
  void release();

 private:
  ConnectionRoster& roster_;
  const ConnectionRoster::Member* member_;
  const HTTPRoute* route_ = nullptr;
  bool refused_ = false;  // the answer to be built is this room's refusal
  bool holding_ = false;
};

}  // namespace zx4
