// The zx4 binary over HTTPS under a flood of connections that send nothing,
// far more a second than its places can take: the listener accepts every
// one at once, the newcomers past what the connection places take in are
// answered 503 or closed, and a client that sends its handshake at once is
// never left in the listen backlog: it is served or answered 503 with
// Retry-After. The log tells of the turned-away in a bounded number of
// lines. Counts and times are bounded; every wait is for an event, with
// generous limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "limits_e2e_browsers.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Until stopped, connections to the TLS port that send nothing, `perSecond`
// of them from `addresses` loopback addresses in turn (127.2.x.y), each
// closed by its client once it has been open for `held`.
class SilentFlood {
 public:
  SilentFlood(int perSecond, int addresses, Clock::duration held)
      : perSecond_(perSecond), addresses_(addresses), held_(held) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~SilentFlood() {
    thread_.request_stop();
    thread_.join();
  }
  int opened() const { return opened_.load(); }

 private:
  void run(const std::stop_token& stop) {
    std::deque<std::pair<int, Clock::time_point>> open;
    const auto began = Clock::now();
    int started = 0;
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      for (; !open.empty() && now - open.front().second >= held_; open.pop_front()) ::close(open.front().first);
      const auto due = static_cast<int>(perSecond_ * std::chrono::duration<double>(now - began).count());
      for (; started < due; ++started) {
        const int address = started % addresses_;
        const std::string source = "127.2." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1);
        const int socketFd = connectToServer(false, 0, source.c_str(), kServerTlsPort);
        if (socketFd < 0) continue;
        open.emplace_back(socketFd, now);
        ++opened_;
      }
      std::this_thread::sleep_for(2ms);
    }
    for (const auto& [socketFd, opened] : open) ::close(socketFd);
  }

  const int perSecond_;
  const int addresses_;
  const Clock::duration held_;
  std::atomic<int> opened_{0};
  std::jthread thread_;
};

// The log's lines that tell of clients turned away at a limit.
int limitLines(const std::string& log) {
  int lines = 0;
  for (std::size_t at = log.find("limit reached"); at != std::string::npos; at = log.find("limit reached", at + 1)) {
    ++lines;
  }
  return lines;
}

// For 30 s, 1,000 connections a second that send nothing, from 128
// addresses, each left open 3 s, past the server's own deadlines for it
// (twice what the 512 places take in: each holds its place for its opening
// second). Four times a second the operator opens a connection from an
// address of its own and sends its ClientHello at once: each is answered
// 200, or 503 with Retry-After, so that it opens 60 and more in the 30 s;
// half complete their connect and handshake within 0.5 s, and no more than
// one in ten takes over 2 s (two busy cores, shared with the flood's
// thousand connections a second, may keep the server from a few for that
// long; the slowest is printed). The log writes a
// line for each kind of limit at most every 5 s. (Before, 64 silent
// refusals, each waiting 2 s for its handshake, stopped the listener: the
// operator's connections waited in the listen backlog for its connect to
// be tried again, a second and up to 7 s, and it opened 33; and "Client
// limit reached" was written each time the places filled again, 100 lines
// in those 30 s, thousands at higher rates.)
TEST_F(LimitsEndToEndTest, ANewcomerOverHTTPSIsAnsweredAtOnceThroughAFloodOfConnectionsThatSendNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An instrumented server takes many times longer over each handshake of
  // the thousand a second: the times measured are not the listener's.
  GTEST_SKIP() << "connect and handshake times are measured in builds without sanitizers";
#endif
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}));
  ASSERT_TRUE(server_->waitUntilListening(kServerTlsPort, 30s));
  const TLSContext context = browserTlsContext();
  ASSERT_TRUE(context);
  const std::string health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  std::vector<Answer> answers;
  const auto flooded = Clock::now();
  {
    SilentFlood flood(1000, 128, 3s);
    ASSERT_TRUE(eventually([&] { return flood.opened() >= 1000; }, 30s));
    std::jthread([&] {
      const BlockedPipe blocked;
      for (const auto first = Clock::now(); Clock::now() - first < 30s;) {
        const auto began = Clock::now();
        answers.push_back(exchange("127.0.0.100", context.get(), health, began, 0ms));
        std::this_thread::sleep_until(began + 250ms);
      }
    }).join();
    std::printf("the flood opened %d connections\n", flood.opened());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - flooded).count();

  int served = 0;
  std::vector<long long> opening;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer& answer = answers[i];
    SCOPED_TRACE("connection " + std::to_string(i));
    EXPECT_GE(answer.openedMilliseconds, 0) << "its handshake failed";
    EXPECT_TRUE(answer.status == 200 || (answer.status == 503 && answer.retryAfter))
        << "answered " << answer.status << (answer.retryAfter ? " with Retry-After" : "");
    served += answer.status == 200 ? 1 : 0;
    opening.push_back(answer.openedMilliseconds);
  }
  ASSERT_GE(answers.size(), 60u);
  std::sort(opening.begin(), opening.end());
  const auto slow = std::count_if(opening.begin(), opening.end(), [](long long ms) { return ms > 2000; });
  std::printf(
      "of the operator's %zu connections %d were served, the others answered 503; their connect and handshake "
      "took %lld ms (median), %lld ms (slowest), %zd over 2 s\n",
      answers.size(), served, opening[opening.size() / 2], opening.back(), slow);
  EXPECT_LT(opening[opening.size() / 2], 500);
  EXPECT_LE(slow * 10, static_cast<long long>(opening.size()));
  // Three kinds of limit, on the TLS listener alone, each a line at most
  // every 5 s.
  const int lines = limitLines(debugLog());
  std::printf("%d lines tell of limits reached in %.0f s\n", lines, seconds);
  EXPECT_LE(lines, static_cast<int>(3 * (seconds / 5 + 1)));
}

}  // namespace
}  // namespace zx4
