#pragma once
// What an HTTP connection has yet to send, in order: the heads and small
// bodies of its answers gathered in one buffer, and after them at most one
// large body, kept as its handler made it (never copied) and freed as soon
// as it is written or given up.

#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "server/transport/response_writer.hpp"

namespace zx4 {

class AnswerOutput {
 public:
  // A body larger than this is kept apart; the connection counts it
  // against the bound on answers waiting for their clients.
  static constexpr std::size_t kLargeBodyBytes = 64 * 1024;

  // The bytes of `response`'s body that would be kept apart; 0 for a small
  // one, or one that is not sent.
  static std::size_t largeBodyBytes(const HTTPResponse& response, ResponseFraming framing);

  // Appends the answer; a large body is moved out of `response`. After a
  // large body, the output is written before another answer is appended.
  void append(HTTPResponse& response, ResponseFraming framing);

  // An interim answer ("100 Continue") after the answers so far.
  void appendInterim(std::string_view text) { gathered_ += text; }

  bool empty() const { return unsentBytes() == 0; }
  std::size_t unsentBytes() const { return gathered_.size() + body_.size() - written_; }
  std::array<boost::asio::const_buffer, 2> unsent() const;
  // `bytes` more went out; once everything has, the output is emptied.
  void consume(std::size_t bytes);
  void clear();

 private:
  std::string gathered_;
  std::string body_;
  std::size_t written_ = 0;  // of gathered_, then of body_
};

}  // namespace zx4
