#pragma once
// A fake SNTP server on 127.0.0.1 for the time-synchronisation tests: it
// answers each request with its own clock shifted by a chosen offset, or in
// one of the broken ways a client must refuse, or not at all. It stamps its
// replies by hand, independently of the engine's packet code.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zx4::test {

class FakeNTPServer {
 public:
  enum class Reply {
    good,
    silent,          // reads requests and answers none
    clientMode,      // mode 3 instead of 4
    zeroTransmit,    // Transmit Timestamp left zero
    wrongOriginate,  // Originate Timestamp not the request's
    kissOfDeath,     // stratum 0
    unsynchronised,  // leap indicator 3
    shortReply,      // 47 bytes
  };

  // Port 0 takes a free one; 123 needs the privileges tests run with.
  explicit FakeNTPServer(std::uint16_t port = 0);
  ~FakeNTPServer();
  FakeNTPServer(const FakeNTPServer&) = delete;
  FakeNTPServer& operator=(const FakeNTPServer&) = delete;

  // False when the socket could not be bound.
  bool listening() const { return socket_ >= 0; }
  std::uint16_t port() const { return port_; }

  void setOffset(std::chrono::milliseconds offset) { offsetMs_ = offset.count(); }
  void setReply(Reply reply) { reply_ = reply; }
  int requests() const { return requests_; }

 private:
  void serve();
  void answer(const std::uint8_t* request, const void* peer, unsigned peerLength);

  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::int64_t> offsetMs_{0};
  std::atomic<Reply> reply_{Reply::good};
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zx4::test
