#include "server/transport/answer_hold.hpp"

#include <utility>

#include "server/transport/answer_output.hpp"
#include "server/transport/response_writer.hpp"

namespace zx4 {

std::optional<HTTPResponse> AnswerHold::refusal(const HTTPRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  if (roster_.roomToBuild(member_, route_, Clock::now())) return std::nullopt;
  refused_ = true;
  return busyResponse(kNoRoomForAnswers);
}

// A small answer is told too: its route's next answers are judged by it.
// A refusal (handed back as the route's answer by a handler that asked
// late) says nothing of the route.
void AnswerHold::built(HTTPResponse& response) {
  if (std::exchange(refused_, false)) return;
  const bool large = response.body.size() > AnswerOutput::kLargeBodyBytes;
  const bool held = roster_.holdAnswer(member_, route_, large ? response.body.size() : 0, Clock::now());
  holding_ = large && held;
  if (!held) response = busyResponse(kNoRoomForAnswers);
}

void AnswerHold::progress() { roster_.answerProgress(member_, Clock::now()); }

void AnswerHold::release() {
  if (!std::exchange(holding_, false)) return;
  roster_.releaseAnswer(member_);
}

}  // namespace zx4
