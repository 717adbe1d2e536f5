#pragma once
// The time service as the engine sees it: it takes over the synchronisation
// settings (server, interval, enabled) once they are saved. The NTP service
// implements it; the engine holds it without owning the clock.

#include <boost/asio/awaitable.hpp>

#include "settings/global_settings.hpp"

namespace zx4 {

class TimeSynchronization {
 public:
  virtual ~TimeSynchronization() = default;
  // Starts, restarts or stops the periodic synchronisation as the settings
  // say. Never fails.
  virtual boost::asio::awaitable<void> applySyncSettings(SyncSettings settings) = 0;
};

}  // namespace zx4
