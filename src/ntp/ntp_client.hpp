#pragma once
// The NTP client: one SNTP exchange with one server over UDP. The first of
// reply, error and timeout completes the exchange and every later event is
// dropped, so a caller always has its answer within the timeout, even while
// the host name is still being looked up. The client keeps nothing between
// exchanges and never moves a clock: the service does that.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>

#include "ntp/ntp_probe.hpp"

namespace zx4 {

class NTPClient final : public NTPProbe {
 public:
  struct Options {
    // Tests point the client at a fake server on an unprivileged port.
    std::uint16_t port = 123;
    // Tests shorten the wait for a server that stays silent; the answer's
    // text names the product's own 5 s.
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(5);
  };

  // `io` runs the socket, the resolver and the timer (the process's network
  // threads); the caller is resumed on its own executor.
  explicit NTPClient(boost::asio::io_context& io) : NTPClient(io, Options{}) {}
  NTPClient(boost::asio::io_context& io, Options options) : io_(io), options_(options) {}

  // `server` is a host name or an address literal, used as given.
  boost::asio::awaitable<NTPResult> test(std::string server) override;

 private:
  boost::asio::io_context& io_;
  Options options_;
};

}  // namespace zx4
