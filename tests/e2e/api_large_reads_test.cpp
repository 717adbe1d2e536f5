// A large read holds the control strand only while it copies what its
// answer needs; the answer is written out off the strand. Four clients
// reading the 8 MB bus list in a loop keep a track change's wait short, and,
// with 256 more that ask for it and never read, the track list (a small
// answer) is answered at once every time. The loopers that take only the
// head of each answer hang up, so that they ask as fast as the server
// answers, not as fast as 8 MB cross the loopback.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_clients.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class APILargeReadsTest : public test::APIServerTest {
 protected:
  // The bounds are on the strand's turn: a track change is answered once
  // its file is synced, which a busy disk alone could make last.
  APILargeReadsTest() : APIServerTest(test::APIServer::Home::inMemory) {}

  // `count` buses named with 1,048,000 characters each: the bus list is an
  // answer of about a megabyte a bus.
  void createLargeBuses(int count) {
    for (int bus = 0; bus < count; ++bus) {
      const char letter = static_cast<char>('a' + bus);
      const auto created =
          server_.request("POST", "/api/buses", R"({"name":")" + std::string(1'048'000, letter) + R"("})");
      ASSERT_EQ(created.status, 201) << created.body.substr(0, 200);
    }
    ASSERT_GT(server_.request("GET", "/api/buses").body.size(), count * 1'000'000u);
  }
};

// How much of the bus list a looping client reads.
enum class Reading { head, whole };

// Asks for the bus list and reads its head, or the whole answer; true when
// it said 200.
bool readBusList(Reading reading) {
  const int socketFd = connectToServer(true);
  if (socketFd < 0) return false;
  const std::string request = "GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = ::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string head;
  std::vector<char> buffer(1 << 16);
  for (ssize_t got = 1; ok && got > 0;) {
    if (reading == Reading::head && head.find("\r\n\r\n") != std::string::npos) break;
    got = ::recv(socketFd, buffer.data(), buffer.size(), 0);
    if (got > 0 && head.size() < 4096) head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(socketFd);
  return head.rfind("HTTP/1.1 200", 0) == 0;
}

// Clients that loop on the bus list, each on a thread of its own, until
// they are destroyed.
class BusListLoops {
 public:
  BusListLoops(int clients, Reading reading) {
    for (int client = 0; client < clients; ++client) {
      loops_.emplace_back([this, reading](std::stop_token stop) {
        while (!stop.stop_requested()) {
          ++asked_;
          if (readBusList(reading)) ++reads_;
        }
      });
    }
  }
  // Requests begun, and of those answered 200.
  int asked() const { return asked_.load(); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<int> asked_{0};
  std::atomic<int> reads_{0};
  std::vector<std::jthread> loops_;  // stopped and joined first
};

// `perAddress` clients on each of `addresses` loopback addresses from
// 127.0.0.2 on ask for the bus list twice a second on their kept-alive
// connection, and never read; one the server closes asks again on a new
// connection.
class BusListNonReaders {
 public:
  BusListNonReaders(int addresses, int perAddress) {
    for (int address = 0; address < addresses; ++address) {
      sources_.insert(sources_.end(), perAddress, "127.0.0." + std::to_string(address + 2));
    }
    sockets_.assign(sources_.size(), -1);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~BusListNonReaders() {
    thread_.request_stop();
    thread_.join();
    for (const int socketFd : sockets_) {
      if (socketFd >= 0) ::close(socketFd);
    }
  }
  int asked() const { return asked_.load(); }

 private:
  void run(const std::stop_token& stop) {
    const std::string request = "GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (sockets_[i] >= 0 && closedByServer(sockets_[i])) {
          ::close(sockets_[i]);
          sockets_[i] = -1;
        }
        if (sockets_[i] < 0) sockets_[i] = connectToServer(false, 0, sources_[i].c_str());
        if (sockets_[i] < 0) continue;
        if (::send(sockets_[i], request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) ++asked_;
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  std::vector<std::string> sources_;
  std::vector<int> sockets_;
  std::atomic<int> asked_{0};
  std::jthread thread_;
};

TEST_F(APILargeReadsTest, FourClientsReadingAnEightMegabyteListInALoopHoldUpNoWrite) {
  ASSERT_TRUE(server_.start());
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  ASSERT_NO_FATAL_FAILURE(createLargeBuses(8));

  std::vector<double> waits;
  int reads = 0;
  {
    BusListLoops loops(4, Reading::head);
    ASSERT_TRUE(test::waitUntil([&] { return loops.reads() >= 4; }));
    for (int write = 0; write < 20; ++write) {
      const std::string threshold = write % 2 ? "-41" : "-40";
      const auto began = Clock::now();
      const auto answer = server_.request("PATCH", "/api/tracks/1", R"({"threshold":)" + threshold + "}");
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    }
    reads = loops.reads();
  }
  std::sort(waits.begin(), waits.end());
  // Generous for a loaded two-core machine: before, the writes waited for
  // the reads' JSON, 0.4 s of strand time each.
  EXPECT_LT(waits[waits.size() / 2], 100.0) << "median " << waits[waits.size() / 2] << " ms, longest " << waits.back()
                                            << " ms, over " << reads << " reads";
}

// Nine buses make the bus list an answer of 9.4 MB. Four clients read it
// whole in a loop, and 256 more on four addresses ask for it twice a
// second and never read. The operator's GET of the track list (a few KB),
// every 0.5 s for 10 s, is answered 200 each time, and at once: before, its
// room was judged by the bus list, so it was answered 503 "Too many
// answers waiting for their clients" 16 times in 20; and given room, it
// waited its turn behind the bus lists written off the strand, up to 1.4 s
// (AnswerOffStrandTest shows that turn without a clock). Only the median is
// bounded: the slowest poll (printed) also tells how long a loaded machine
// kept the cores from the server.
TEST_F(APILargeReadsTest, TheTrackListIsAnsweredAtOnceBesideClientsLoopingOnTheBusListAndOthersThatNeverReadIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An instrumented server writes each 9.4 MB list many times slower, for
  // the non-readers as for the loopers: on two busy cores the loopers may
  // not finish a read in a minute, and the wait measured is not the
  // server's own.
  GTEST_SKIP() << "waits are measured in builds without sanitizers";
#endif
  ASSERT_TRUE(server_.start());
  for (int track = 0; track < 4; ++track) ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  // The operator's page has read the track list once: the server now knows
  // it for a small answer (before its first, a route may answer large).
  ASSERT_EQ(server_.request("GET", "/api/tracks").status, 200);
  ASSERT_NO_FATAL_FAILURE(createLargeBuses(9));

  BusListLoops loops(4, Reading::whole);
  BusListNonReaders nonReaders(4, 64);
  // The flood is under way once the loopers have asked four times and the
  // non-readers 256. How many whole lists the loopers get depends on the
  // machine: each waits for room among the lists held for the non-readers.
  ASSERT_TRUE(test::waitUntil([&] { return loops.asked() >= 4 && nonReaders.asked() >= 256; }));
  std::vector<double> waits;
  for (int poll = 0; poll < 20; ++poll) {
    const auto began = Clock::now();
    const auto answer = server_.request("GET", "/api/tracks");
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    EXPECT_EQ(answer.status, 200) << "poll " << poll << ": " << answer.body.substr(0, 200);
    std::this_thread::sleep_for(500ms);
  }
  std::sort(waits.begin(), waits.end());
  std::printf("track list: median %.0f ms, longest %.0f ms; %d whole bus lists read of %d asked, %d asked for unread\n",
              waits[waits.size() / 2], waits.back(), loops.reads(), loops.asked(), nonReaders.asked());
  EXPECT_LT(waits[waits.size() / 2], 250.0) << "median, longest " << waits.back() << " ms";
}

}  // namespace
}  // namespace zx4
