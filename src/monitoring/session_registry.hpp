#pragma once
// The monitor sessions of the process, at most a fixed number, in memory
// only (a restart starts empty). The registry decides nothing about buses
// or names: it keeps the records, enforces its capacity, stamps times and
// answers queries. Sessions are measured on a clock of their own (seconds
// on the boot clock since a process-wide epoch), so a change of the wall
// clock never expires one; tests inject a clock.
//
// Runs on the control strand; no operation suspends, so each is one
// indivisible step for the others.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus_session_registry.hpp"
#include "monitoring/monitor_session.hpp"

namespace zx4 {

// Every session sorted by name, and the clock reading taken with it.
struct SessionsSnapshot {
  std::vector<MonitorSession> sessions;
  double now = 0;
};

class SessionRegistry final : public BusSessionRegistry {
 public:
  using Clock = std::function<double()>;

  static constexpr std::size_t kMaxSessions = 32;

  // Seconds on the boot clock since the first use of this clock.
  static double sessionClockNow();

  explicit SessionRegistry(std::size_t maxSessions = kMaxSessions, Clock now = sessionClockNow);

  std::size_t limit() const { return maxSessions_; }
  std::size_t count() const { return sessions_.size(); }
  double now() const { return now_(); }

  std::optional<MonitorSession> session(const UUID& id) const;
  std::vector<MonitorSession> all() const { return sessions_; }
  SessionsSnapshot snapshot() const;
  // The sessions without a client last seen more than `idleTimeout` seconds
  // ago (strictly), oldest first.
  std::vector<MonitorSession> expired(double idleTimeout) const;

  // A new session stamped now with no client; throws SessionRegistryError
  // when the registry is full. A record with the same id is replaced.
  MonitorSession create(const UUID& id, const UUID& busId, std::string name);
  // Keeps a record as it is; false when the registry is full.
  bool add(MonitorSession session);

  // Each returns the changed record, or none (and changes nothing) when no
  // session has the id.
  std::optional<MonitorSession> touch(const UUID& id);
  std::optional<MonitorSession> clientConnected(const UUID& id);
  // Never below 0: an unmatched disconnection leaves 0 and still stamps.
  std::optional<MonitorSession> clientDisconnected(const UUID& id);
  // The name only; the session's idle time goes on.
  std::optional<MonitorSession> renameSession(const UUID& id, std::string name);
  // Returns the record as it was.
  std::optional<MonitorSession> removeSession(const UUID& id);

  // What the bus service asks when a session's bus is renamed or deleted.
  boost::asio::awaitable<void> rename(UUID sessionId, std::string name) override;
  boost::asio::awaitable<void> remove(UUID sessionId) override;

 private:
  MonitorSession* find(const UUID& id);

  std::size_t maxSessions_;
  Clock now_;
  std::vector<MonitorSession> sessions_;
};

}  // namespace zx4
