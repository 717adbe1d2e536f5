#pragma once
// What the bus service needs of the monitoring-session registry: a session's
// private bus carries the session's name, so renaming the bus renames the
// session and deleting the bus ends it. The session registry implements it.
// Neither call fails; an unknown session id is ignored.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "common/uuid.hpp"

namespace zx4 {

class BusSessionRegistry {
 public:
  virtual ~BusSessionRegistry() = default;
  virtual boost::asio::awaitable<void> rename(UUID sessionId, std::string name) = 0;
  virtual boost::asio::awaitable<void> remove(UUID sessionId) = 0;
};

}  // namespace zx4
