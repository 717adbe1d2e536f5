/*
 * Completes without waiting, with no measurements and a fixed error text.
 */
#include "ntp/ntp_probe.hpp"

namespace zx4 {

boost::asio::awaitable<NTPResult> OfflineNTPProbe::test(std::string) {
  co_return NTPResult{false, std::nullopt, std::nullopt, "no NTP client is available in this build", std::nullopt};
}

}  // namespace zx4
