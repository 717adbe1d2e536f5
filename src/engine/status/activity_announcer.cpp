#include "engine/status/activity_announcer.hpp"

namespace zx4 {

boost::asio::awaitable<bool> ActivityAnnouncer::publish(ActivityReport report) {
  if (!callback_) co_return false;
  if (announced_ && *announced_ == report) co_return false;
  announced_ = report;
  // A copy, so that replacing the callback while it runs cannot free it.
  const Callback callback = callback_;
  co_await callback(std::move(report));
  co_return true;
}

}  // namespace zx4
