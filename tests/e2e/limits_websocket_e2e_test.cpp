// The zx4 binary under crowds of "/ws/levels" clients that never read: with
// small receive buffers or large ones, from one address or several, forging
// pongs, they give way to a client that reads, which is sent levels about
// thirty times per second, and are dropped in the end. Counts and times are
// bounded; every wait is for an event, with generous limits.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "limits_e2e_support.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 1,000 "/ws/levels" clients that open the socket and never read, with
// small receive buffers so that they stall at once: the ones holding
// sessions are evicted for newcomers and dropped for not reading, so a
// client that reads gets in at once and is sent levels about thirty times
// per second of audio; memory returns near where it started once they go.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadGiveWayToOneThatReads) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  double start = 0;
  ASSERT_NO_FATAL_FAILURE(startWarm(start));
  int sessions = 0;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(4096, sessions, refused));
  EXPECT_GE(sessions, 128);
  std::printf("%d of 1000 stalled clients were admitted\n", sessions);

  // A stalled session is furthest behind about a second after it stalls, so
  // the reader gets in within 2 s on a quiet machine (printed); the bound
  // asserted only leaves room for a loaded one, far below the 77 s a reader
  // waited before stalled sessions gave way.
  std::unique_ptr<test::WebSocketTestClient> reader;
  const auto asked = Clock::now();
  while (!reader && Clock::now() - asked < 15s) {
    auto attempt = std::make_unique<test::WebSocketTestClient>("127.0.0.1", kServerPort);
    if (attempt->open("/ws/levels")) reader = std::move(attempt);
  }
  ASSERT_TRUE(reader) << "not admitted within 15 s";
  std::printf("the reader was admitted after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));

  int frames = 0;
  ASSERT_NO_FATAL_FAILURE(countLevelsFrames(*reader, frames));
  std::printf("%d levels frames over two seconds of audio\n", frames);
  EXPECT_GE(frames, 20);

  // Every stalled client is dropped, sooner or later.
  EXPECT_TRUE(eventually([&] { return allDroppedByServer(); }, 60s));
  closeSockets();
  ::setrlimit(RLIMIT_NOFILE, &own);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  expectMemoryBackNear(start);
#endif
  // The reader is served throughout.
  EXPECT_TRUE(reader->read().has_value());
}

// 200 "/ws/levels" clients on one address that never read, with receive
// buffers of 4 MiB: their systems go on acknowledging for a minute or more,
// so none of them looks behind. The address holds no more than its share
// of the sessions, so a reader on another address is upgraded at once (not
// answered 503) and is sent levels about thirty times per second.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadWithLargeBuffersLockNoOtherAddressOut) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}));
  int sessions = 0;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(4 << 20, sessions, refused, {}, 200));
  std::printf("%d of 200 clients that never read were admitted\n", sessions);
  EXPECT_GE(sessions, 1);

  test::WebSocketTestClient reader("127.0.0.1", kServerPort, "127.0.0.2");
  int status = 0;
  ASSERT_TRUE(reader.open("/ws/levels", {}, &status)) << "answered " << status;
  int frames = 0;
  ASSERT_NO_FATAL_FAILURE(countLevelsFrames(reader, frames));
  std::printf("%d levels frames over two seconds of audio\n", frames);
  EXPECT_GE(frames, 20);
}

// 64 "/ws/levels" clients from each of two addresses that never read, with
// receive buffers of 4 MiB, hold every session: their systems go on
// acknowledging for a minute or more, and four times a second they send
// every pong they can guess (see guessedPongFrames), opening again from
// their address whenever the server drops one, for as long as the test
// runs. None of them answers the server's ping, so each is behind within a
// second of it. A reader from a third address takes the place of one of
// them at once, is sent levels about thirty times per second, and keeps its
// place while it answers each ping 0.7 s late; once the flood stops, every
// one of its clients is dropped within seconds.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadFromSeveralAddressesLockNoOtherAddressOut) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}));
  const std::vector<const char*> sources{"127.0.0.2", "127.0.0.3"};
  int sessions = 0;
  int refused = 0;
  for (const char* source : sources) {
    ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(kForgerBuffer, sessions, refused, {}, 64, source));
  }
  EXPECT_EQ(sessions, 128);
  const auto opened = Clock::now();
  std::jthread flood([&](std::stop_token stop) { forgePongs(stop, sources, 64); });

  // Bounded only for a loaded machine: before, the reader waited about 100 s.
  std::unique_ptr<test::RawWebSocketClient> reader;
  while (!reader && Clock::now() - opened < 15s) {
    auto attempt = std::make_unique<test::RawWebSocketClient>(kServerPort);
    if (attempt->upgrade("/ws/levels")) reader = std::move(attempt);
  }
  ASSERT_TRUE(reader) << "not admitted within 15 s";
  std::printf("the reader was admitted after %lld ms\n", millisecondsSince(opened));

  LevelsFrames levels;
  int answered = 0;
  std::optional<test::WireFrame> ping;
  Clock::time_point answerAt;
  while (answered < 3 || !levels.coverTwoSeconds()) {
    const auto frame = reader->next();
    ASSERT_TRUE(frame && frame->firstByte != 0x88)
        << "the reader lost its place after answering " << answered << " pings late";
    if (frame->firstByte == 0x89) {
      ping = frame;
      answerAt = Clock::now() + 700ms;
    } else {
      ASSERT_NO_FATAL_FAILURE(levels.add(frame->payload));
    }
    if (ping && Clock::now() >= answerAt) {
      ASSERT_TRUE(reader->pong(ping->payload));
      ping.reset();
      ++answered;
    }
  }
  std::printf("%d levels frames over two seconds of audio or more\n", levels.frames);
  EXPECT_GE(levels.frames, 20);
  flood.request_stop();
  flood.join();

  EXPECT_TRUE(eventually([&] { return allDroppedByServer(); }, 30s));
  std::printf("the clients that never read were all dropped %lld ms after they opened\n", millisecondsSince(opened));
}

}  // namespace
}  // namespace zx4
