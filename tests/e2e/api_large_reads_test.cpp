// A large read holds the control strand only while it copies what its
// answer needs; the answer is written out off the strand. Four clients
// reading an 8 MB bus list in a loop keep a track change's wait short.
// The readers take the head of each answer and hang up, so that they ask
// as fast as the server answers, not as fast as 8 MB cross the loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/api_server.hpp"

namespace zx4 {
namespace {

using APILargeReadsTest = test::APIServerTest;

// Asks for the bus list and reads until the answer's head has come; true
// when it said 200.
bool readHeadOfBusList() {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8080);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socketFd);
    return false;
  }
  const std::string request = "GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = ::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string head;
  char buffer[4096];
  while (ok && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(socketFd);
  return head.rfind("HTTP/1.1 200", 0) == 0;
}

TEST_F(APILargeReadsTest, FourClientsReadingAnEightMegabyteListInALoopHoldUpNoWrite) {
  ASSERT_TRUE(server_.start());
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  for (const char letter : std::string("abcdefgh")) {
    const auto created = server_.request("POST", "/api/buses", R"({"name":")" + std::string(1'048'000, letter) + R"("})");
    ASSERT_EQ(created.status, 201) << created.body.substr(0, 200);
  }
  ASSERT_GT(server_.request("GET", "/api/buses").body.size(), 8'000'000u);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (readHeadOfBusList()) ++reads;
      }
    });
  }
  while (reads.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<double> waits;
  for (int write = 0; write < 20; ++write) {
    const std::string threshold = write % 2 ? "-41" : "-40";
    const auto began = std::chrono::steady_clock::now();
    const auto answer = server_.request("PATCH", "/api/tracks/1", R"({"threshold":)" + threshold + "}");
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  std::sort(waits.begin(), waits.end());
  // Generous for a loaded two-core machine: before, the writes waited for
  // the reads' JSON, 0.4 s of strand time each.
  EXPECT_LT(waits[waits.size() / 2], 100.0) << "median " << waits[waits.size() / 2] << " ms, longest " << waits.back()
                                            << " ms, over " << reads.load() << " reads";
}

}  // namespace
}  // namespace zx4
