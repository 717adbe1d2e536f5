// Where a read's answer is written: one whose route last answered small is
// written at once, even while a large answer holds the only turn; one that
// may be large waits for the turn, then is written on the pool.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

#include "api/answer_off_strand.hpp"

namespace zx4 {
namespace {

namespace asio = boost::asio;

class ForeseenRoom final : public AnswerRoom {
 public:
  explicit ForeseenRoom(bool small) : small_(small) {}
  std::optional<HTTPResponse> refusal(const HTTPRequest&) override { return std::nullopt; }
  void built(HTTPResponse&) override {}
  bool answerLikelySmall() const override { return small_; }

 private:
  bool small_;
};

TEST(AnswerOffStrandTest, ASmallReadIsWrittenWhileALargeOneHoldsTheTurnAndALargeOneWaitsForIt) {
  for (const bool small : {true, false}) {
    SCOPED_TRACE(small ? "small" : "large");
    asio::io_context io;
    BlockingPool pool(1, "zx4-test-answer");
    SerialGate turns;
    std::optional<SerialGate::Pass> held;  // the turn of a large answer being written
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { held.emplace(co_await turns.enter()); }, asio::detached);
    io.run();
    ASSERT_TRUE(held);

    ForeseenRoom room(small);
    HTTPRequest request;
    request.answerRoom = &room;
    std::optional<HTTPResponse> answer;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          answer = co_await jsonWrittenOffTheStrand(AnswerPool{&pool, &turns}, request,
                                                    [] { return [] { return std::string(R"({"tracks":[]})"); }; });
        },
        asio::detached);
    io.restart();
    io.poll();  // everything the read can do without the turn
    EXPECT_EQ(answer.has_value(), small);

    held.reset();
    io.restart();
    io.run();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, HTTPStatuses::ok);
    EXPECT_EQ(answer->body, R"({"tracks":[]})");
  }
}

}  // namespace
}  // namespace zx4
