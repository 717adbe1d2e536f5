#pragma once
// A browser monitoring session: one browser's own bus, named for it, with the
// number of audio clients connected to that bus and when it was last seen.

#include <cstdint>
#include <string>

#include "common/uuid.hpp"

namespace zx4 {

struct MonitorSession {
  UUID id;
  UUID busId;
  std::string name;         // the session bus's name, kept equal when the bus is renamed
  std::int64_t clientCount = 0;  // open audio connections naming the session; never below 0
  double lastSeen = 0;      // seconds on the registry's clock

  friend bool operator==(const MonitorSession&, const MonitorSession&) = default;
};

}  // namespace zx4
