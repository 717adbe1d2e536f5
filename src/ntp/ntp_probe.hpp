#pragma once
// How the NTP service asks a server for the clock offset. The service
// accepts any probe: the NTP client (ntp_client.hpp) in the server, scripted
// ones in tests.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/time/time_provider.hpp"

namespace zx4 {

struct NTPResult {
  bool success = false;
  std::optional<double> offsetMs;  // positive when the server is ahead
  std::optional<double> rttMs;
  std::optional<std::string> error;
  std::optional<SystemTime> serverTime;  // the server's transmit time, on success
};

class NTPProbe {
 public:
  virtual ~NTPProbe() = default;
  virtual boost::asio::awaitable<NTPResult> test(std::string server) = 0;
};

// Answers every exchange with a failure and sends nothing: for tools and
// tests that must not reach any server.
class OfflineNTPProbe final : public NTPProbe {
 public:
  boost::asio::awaitable<NTPResult> test(std::string server) override;
};

}  // namespace zx4
