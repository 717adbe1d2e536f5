/*
 * Answers UDP requests on the loopback address from a thread that the constructor starts and the
 * destructor joins. serve() counts each request of sufficient length and hands it to answer(),
 * which builds a correct reply and then spoils the one part the chosen Reply names. The test may
 * change the offset and the reply kind while the thread runs, since both are atomics.
 */
#include "support/fake_ntp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "support/private_network.hpp"

namespace zx4::test {
namespace {

constexpr std::uint64_t kUnixEpochInNtpSeconds = 2'208'988'800;

void putWord(std::uint8_t* at, std::uint32_t word) {
  at[0] = static_cast<std::uint8_t>(word >> 24);
  at[1] = static_cast<std::uint8_t>(word >> 16);
  at[2] = static_cast<std::uint8_t>(word >> 8);
  at[3] = static_cast<std::uint8_t>(word);
}

// The server's clock, shifted, as an NTP timestamp.
void putNow(std::uint8_t* at, std::int64_t offsetMs) {
  const auto now = std::chrono::system_clock::now() + std::chrono::milliseconds(offsetMs);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const auto seconds = static_cast<std::uint64_t>(nanoseconds / 1'000'000'000);
  const auto rest = static_cast<std::uint64_t>(nanoseconds % 1'000'000'000);
  putWord(at, static_cast<std::uint32_t>(seconds + kUnixEpochInNtpSeconds));
  // The fraction counts in units of 2^-32 s: half a second, 500,000,000 ns, becomes 0x80000000.
  // The rest is below 2^30, so the shift fits in 64 bits.
  putWord(at + 4, static_cast<std::uint32_t>((rest << 32) / 1'000'000'000));
}

}  // namespace

FakeNTPServer::FakeNTPServer(std::uint16_t port) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // listening() reports the failure through the -1, and no thread is started.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeNTPServer::~FakeNTPServer() {
  // The thread must end before the socket it reads is closed; when idle it sees the flag within
  // about one poll timeout of 20 ms.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

void FakeNTPServer::serve() {
  std::array<std::uint8_t, 512> request{};
  while (!stopping_) {
    // Wakes now and then only to notice the end of the test.
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t count =
        ::recvfrom(socket_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // An NTP header is 48 bytes; shorter datagrams and receive errors are neither counted nor
    // answered.
    if (count < 48) continue;
    ++requests_;
    answer(request.data(), &peer, peerLength);
  }
}

void FakeNTPServer::answer(const std::uint8_t* request, const void* peer, unsigned peerLength) {
  // Read once, so a change by the test cannot mix two kinds in one packet.
  const Reply reply = reply_;
  if (reply == Reply::silent) return;
  std::array<std::uint8_t, 48> packet{};
  packet[0] = 0x24;  // leap 0, version 4, mode 4
  packet[1] = 2;     // stratum
  std::memcpy(&packet[24], request + 40, 8);  // Originate = the request's Transmit
  putNow(&packet[32], offsetMs_);
  putNow(&packet[40], offsetMs_);
  if (reply == Reply::clientMode) packet[0] = 0x23;
  if (reply == Reply::zeroTransmit) std::memset(&packet[40], 0, 8);
  if (reply == Reply::wrongOriginate) packet[31] ^= 0x01;
  if (reply == Reply::kissOfDeath) packet[1] = 0;
  // 0xE4 is 11 100 100 in binary: leap 3, version 4, mode 4.
  if (reply == Reply::unsynchronised) packet[0] = 0xE4;
  const std::size_t length = reply == Reply::shortReply ? 47 : 48;
  ::sendto(socket_, packet.data(), length, 0, static_cast<const sockaddr*>(peer), peerLength);
}

}  // namespace zx4::test
