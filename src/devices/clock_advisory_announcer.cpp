#include "devices/clock_advisory_announcer.hpp"

#include "common/logging/log.hpp"

namespace zx4 {

boost::asio::awaitable<bool> ClockAdvisoryAnnouncer::announce(ClockAdvisory advisory) {
  // Compared and stored without suspending, so two announcements of one
  // change cannot both pass.
  if (advisory == announced_) co_return false;
  announced_ = advisory;
  Log::audio().debug("Clock arrangement changed", {{"crossClock", advisory.crossClock}});
  if (callback_) co_await callback_(std::move(advisory));
  co_return true;
}

}  // namespace zx4
