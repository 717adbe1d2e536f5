#include "engine/status/track_naming_announcer.hpp"

namespace zx4 {

void TrackNamingAnnouncer::setCallback(Callback callback, TrackNamingReport standing) {
  callback_ = std::move(callback);
  announced_ = std::move(standing);
}

boost::asio::awaitable<bool> TrackNamingAnnouncer::publish(TrackNamingReport report, TrackNamingReport comparable) {
  if (!callback_) co_return false;
  if (announced_ && *announced_ == comparable) co_return false;
  announced_ = std::move(comparable);
  // A copy, so that replacing the callback while it runs cannot free it.
  const Callback callback = callback_;
  co_await callback(std::move(report));
  co_return true;
}

}  // namespace zx4
