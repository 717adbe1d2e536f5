// One exchange of the NTP client with a fake server on loopback.

#include "ntp/ntp_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>

#include "common/runtime/runtime.hpp"
#include "support/fake_ntp_server.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Reply = test::FakeNTPServer::Reply;

class NTPClientTest : public testing::Test {
 protected:
  // The control thread must be running before exchange blocks on its future; otherwise nothing
  // would run the coroutine and the wait would never end.
  NTPClientTest() { runtime_.startControlThread(); }
  ~NTPClientTest() override { runtime_.stop(); }

  NTPResult exchange(std::chrono::steady_clock::duration timeout = 60s) {
    NTPClient client(runtime_.io(), NTPClient::Options{fake_.port(), timeout});
    // Waiting on the future here also keeps the local client alive until its coroutine has
    // finished.
    return asio::co_spawn(runtime_.control(), client.test("127.0.0.1"), asio::use_future).get();
  }

  Runtime runtime_;
  test::FakeNTPServer fake_;
};

TEST_F(NTPClientTest, MeasuresTheServersOffset) {
  ASSERT_TRUE(fake_.listening());
  fake_.setOffset(90'000ms);
  const auto before = std::chrono::system_clock::now();
  const auto result = exchange();
  ASSERT_TRUE(result.success) << result.error.value_or("");
  ASSERT_TRUE(result.offsetMs && result.rttMs && result.serverTime);
  EXPECT_FALSE(result.error.has_value());
  // The fake stamps both its times at once, so the measurement can be off by
  // at most half the round trip.
  EXPECT_LE(std::abs(*result.offsetMs - 90'000.0), *result.rttMs / 2.0 + 1.0);
  // The server's clock runs 90 s ahead, so its time must lie at least that far past the moment
  // before the exchange, less one second of tolerance.
  EXPECT_GE(*result.serverTime, before + 90s - 1s);
}

TEST_F(NTPClientTest, RefusesBrokenReplies) {
  ASSERT_TRUE(fake_.listening());
  // The replies are broken in different ways, yet they all end in the same error text and without
  // an offset.
  for (const auto reply : {Reply::clientMode, Reply::zeroTransmit, Reply::wrongOriginate, Reply::kissOfDeath,
                           Reply::unsynchronised, Reply::shortReply}) {
    fake_.setReply(reply);
    const auto result = exchange();
    EXPECT_FALSE(result.success) << static_cast<int>(reply);
    EXPECT_EQ(result.error, "Invalid NTP response") << static_cast<int>(reply);
    EXPECT_FALSE(result.offsetMs.has_value());
  }
}

TEST_F(NTPClientTest, ASilentServerEndsInTheTimeout) {
  ASSERT_TRUE(fake_.listening());
  fake_.setReply(Reply::silent);
  // The 50 ms replace the fixture's 60 s, which a silent server would otherwise make the test wait
  // out in full.
  const auto result = exchange(50ms);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Connection timeout (5s)");
}

}  // namespace
}  // namespace zx4
