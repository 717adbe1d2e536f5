#include "server/transport/answer_hold.hpp"

#include <utility>

#include "server/transport/answer_output.hpp"
#include "server/transport/response_writer.hpp"

namespace zx4 {

std::optional<HTTPResponse> AnswerHold::refusal(const HTTPRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  if (roster_.roomToBuild(member_, Clock::now())) return std::nullopt;
  return busyResponse(kNoRoomForAnswers);
}

void AnswerHold::built(HTTPResponse& response) {
  if (response.body.size() <= AnswerOutput::kLargeBodyBytes) return;
  holding_ = roster_.holdAnswer(member_, response.body.size(), Clock::now());
  if (!holding_) response = busyResponse(kNoRoomForAnswers);
}

void AnswerHold::progress() { roster_.answerProgress(member_, Clock::now()); }

void AnswerHold::release() {
  if (!std::exchange(holding_, false)) return;
  roster_.releaseAnswer(member_);
}

}  // namespace zx4
