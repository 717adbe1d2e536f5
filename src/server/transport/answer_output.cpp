/*
 * Queues what a connection has yet to send: append() fills the two strings, unsent() shows what is
 * left of them, and consume() advances one offset that runs through both.
 */
#include "server/transport/answer_output.hpp"

#include <utility>

namespace zx4 {

std::size_t AnswerOutput::largeBodyBytes(const HTTPResponse& response, ResponseFraming framing) {
  return sendsBody(response, framing) && response.body.size() > kLargeBodyBytes ? response.body.size() : 0;
}

void AnswerOutput::append(HTTPResponse& response, ResponseFraming framing) {
  appendResponseHead(gathered_, response, framing);
  if (largeBodyBytes(response, framing) > 0) {
    body_ = std::move(response.body);
  } else if (sendsBody(response, framing)) {
    gathered_ += response.body;
  }
}

// The buffers point into the strings, so nothing may be appended while a write uses them. With 100
// bytes gathered, a body of 70000 and 300 written, the first is empty and the second starts at
// 200.
std::array<boost::asio::const_buffer, 2> AnswerOutput::unsent() const {
  const std::size_t fromGathered = std::min(written_, gathered_.size());
  const std::size_t fromBody = written_ - fromGathered;
  return {boost::asio::buffer(gathered_.data() + fromGathered, gathered_.size() - fromGathered),
          boost::asio::buffer(body_.data() + fromBody, body_.size() - fromBody)};
}

void AnswerOutput::consume(std::size_t bytes) {
  written_ += bytes;
  if (empty()) clear();
}

// The gathered buffer keeps its room for the next answers; a large body's
// goes back at once.
void AnswerOutput::clear() {
  gathered_.clear();
  std::string().swap(body_);
  written_ = 0;
}

}  // namespace zx4
