/*
 * Arms one timer per burst of departures and trims the heap when it fires.
 */
#include "server/transport/memory_return.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>

namespace zx4 {

void MemoryReturn::clientLeft() {
  if (scheduled_.exchange(true, std::memory_order_acq_rel)) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor_, kDelay);
  timer->async_wait([timer, self = shared_from_this()](const boost::system::error_code& error) {
    // Cleared before the trim, so a client that leaves while it runs schedules another one.
    self->scheduled_.store(false, std::memory_order_release);
    if (!error) ::malloc_trim(0);
  });
}

}  // namespace zx4
