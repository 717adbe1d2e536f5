/*
 * Holds the session records in a plain vector and looks them up by a linear search on the id.
 * Changes go through find() and edit the record in place, while callers get copies, so nothing
 * outside can alter a stored record. Client connections, touches and disconnections stamp
 * lastSeen; expired() compares those stamps with the same clock, now_, to pick idle sessions.
 */
#include "monitoring/session_registry.hpp"

#include <algorithm>
#include <ctime>

#include "monitoring/session_registry_error.hpp"

namespace zx4 {

namespace {

// The boot clock keeps counting while the machine sleeps, so a session left
// over a suspend is measured by the time that really passed.
double bootClockSeconds() {
  timespec reading{};
  clock_gettime(CLOCK_BOOTTIME, &reading);
  return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) * 1e-9;
}

}  // namespace

double SessionRegistry::sessionClockNow() {
  // Set once, on the first call, and read before the second reading, so the result starts near 0.
  static const double epoch = bootClockSeconds();
  return bootClockSeconds() - epoch;
}

SessionRegistry::SessionRegistry(std::size_t maxSessions, Clock now)
    : maxSessions_(maxSessions), now_(std::move(now)) {}

// The pointer goes into the vector: a later push_back or erase can invalidate it, so use it at
// once and don't keep it.
MonitorSession* SessionRegistry::find(const UUID& id) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == id; });
  return found == sessions_.end() ? nullptr : &*found;
}

std::optional<MonitorSession> SessionRegistry::session(const UUID& id) const {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == id; });
  if (found == sessions_.end()) return std::nullopt;
  return *found;
}

SessionsSnapshot SessionRegistry::snapshot() const {
  SessionsSnapshot result{sessions_, now_()};
  // Sorts the copy; sessions_ keeps its order of insertion, which also decides between equal names
  // here.
  std::stable_sort(result.sessions.begin(), result.sessions.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return result;
}

std::vector<MonitorSession> SessionRegistry::expired(double idleTimeout) const {
  const double current = now_();
  std::vector<MonitorSession> result;
  for (const auto& session : sessions_) {
    // A connected client keeps a session however old its stamp. With a timeout of 60 and lastSeen
    // at 100, a session stays at 160 and is listed at 160.5.
    if (session.clientCount == 0 && current - session.lastSeen > idleTimeout) result.push_back(session);
  }
  std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.lastSeen < b.lastSeen; });
  return result;
}

MonitorSession SessionRegistry::create(const UUID& id, const UUID& busId, std::string name) {
  MonitorSession session{id, busId, std::move(name), 0, now_()};
  // Looked up before the capacity check, so a known id succeeds even in a full registry. The
  // replaced record starts again with no clients.
  if (MonitorSession* existing = find(id)) {
    *existing = session;
    return session;
  }
  if (sessions_.size() >= maxSessions_) throw SessionRegistryError::capacityExceeded(maxSessions_);
  sessions_.push_back(session);
  return session;
}

bool SessionRegistry::add(MonitorSession session) {
  if (sessions_.size() >= maxSessions_) return false;
  sessions_.push_back(std::move(session));
  return true;
}

std::optional<MonitorSession> SessionRegistry::touch(const UUID& id) {
  MonitorSession* session = find(id);
  if (!session) return std::nullopt;
  session->lastSeen = now_();
  return *session;
}

std::optional<MonitorSession> SessionRegistry::clientConnected(const UUID& id) {
  MonitorSession* session = find(id);
  if (!session) return std::nullopt;
  ++session->clientCount;
  session->lastSeen = now_();
  return *session;
}

std::optional<MonitorSession> SessionRegistry::clientDisconnected(const UUID& id) {
  MonitorSession* session = find(id);
  if (!session) return std::nullopt;
  session->clientCount = std::max<std::int64_t>(session->clientCount - 1, 0);
  // Idle time counts from the last client's departure, not from its arrival.
  session->lastSeen = now_();
  return *session;
}

std::optional<MonitorSession> SessionRegistry::renameSession(const UUID& id, std::string name) {
  MonitorSession* session = find(id);
  if (!session) return std::nullopt;
  session->name = std::move(name);
  return *session;
}

std::optional<MonitorSession> SessionRegistry::removeSession(const UUID& id) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == id; });
  if (found == sessions_.end()) return std::nullopt;
  // Moved out first, since erase destroys the element or overwrites it with its successor.
  auto session = std::move(*found);
  sessions_.erase(found);
  return session;
}

// Both arguments are taken by value, so they live in the coroutine until it is awaited. An unknown
// id is ignored, as the result is dropped.
boost::asio::awaitable<void> SessionRegistry::rename(UUID sessionId, std::string name) {
  renameSession(sessionId, std::move(name));
  co_return;
}

boost::asio::awaitable<void> SessionRegistry::remove(UUID sessionId) {
  removeSession(sessionId);
  co_return;
}

}  // namespace zx4
