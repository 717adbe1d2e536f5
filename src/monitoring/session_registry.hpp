#pragma once
// The monitor sessions of the process, at most a fixed number. Sessions are
// measured on a clock of their own (seconds on the monotonic clock since a
// process-wide epoch), so a change of the wall clock never expires one.
//
// Runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus_session_registry.hpp"
#include "monitoring/monitor_session.hpp"

namespace zx4 {

class SessionRegistry final : public BusSessionRegistry {
 public:
  using Clock = std::function<double()>;

  static constexpr std::size_t kMaxSessions = 32;

  // Seconds on the monotonic clock since the first use of this clock.
  static double sessionClockNow();

  explicit SessionRegistry(std::size_t maxSessions = kMaxSessions, Clock now = sessionClockNow);

  // Adds a session; false when the registry is full.
  bool add(MonitorSession session);
  // Removes the session and returns it; none when there is none.
  std::optional<MonitorSession> removeSession(const Uuid& id);
  std::vector<MonitorSession> all() const { return sessions_; }
  // The sessions without a client last seen more than `idleTimeout` seconds
  // ago, oldest first.
  std::vector<MonitorSession> expired(double idleTimeout) const;
  double now() const { return now_(); }

  // What the bus service asks when a session's bus is renamed or deleted.
  boost::asio::awaitable<void> rename(Uuid sessionId, std::string name) override;
  boost::asio::awaitable<void> remove(Uuid sessionId) override;

 private:
  std::size_t maxSessions_;
  Clock now_;
  std::vector<MonitorSession> sessions_;
};

}  // namespace zx4
