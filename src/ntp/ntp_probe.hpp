#pragma once
// How the NTP service asks a server for the clock offset. The service
// accepts any probe; the one this build ships asks nobody (it answers that no
// client is available), so the corrected clock stays on the system clock and
// no request leaves the machine.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace zx4 {

struct NTPResult {
  bool success = false;
  std::optional<double> offsetMs;  // positive when the server is ahead
  std::optional<double> rttMs;
  std::optional<std::string> error;
};

class NTPProbe {
 public:
  virtual ~NTPProbe() = default;
  virtual boost::asio::awaitable<NTPResult> test(std::string server) = 0;
};

// Answers every exchange with a failure and sends nothing.
class OfflineNTPProbe final : public NTPProbe {
 public:
  boost::asio::awaitable<NTPResult> test(std::string server) override;
};

}  // namespace zx4
