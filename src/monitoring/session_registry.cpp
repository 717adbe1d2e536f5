#include "monitoring/session_registry.hpp"

#include <algorithm>
#include <chrono>

namespace zx4 {

double SessionRegistry::sessionClockNow() {
  static const auto epoch = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
}

SessionRegistry::SessionRegistry(std::size_t maxSessions, Clock now) : maxSessions_(maxSessions), now_(std::move(now)) {}

bool SessionRegistry::add(MonitorSession session) {
  if (sessions_.size() >= maxSessions_) return false;
  sessions_.push_back(std::move(session));
  return true;
}

std::optional<MonitorSession> SessionRegistry::removeSession(const Uuid& id) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == id; });
  if (found == sessions_.end()) return std::nullopt;
  auto session = std::move(*found);
  sessions_.erase(found);
  return session;
}

std::vector<MonitorSession> SessionRegistry::expired(double idleTimeout) const {
  const double current = now_();
  std::vector<MonitorSession> result;
  for (const auto& session : sessions_) {
    if (session.clientCount == 0 && current - session.lastSeen > idleTimeout) result.push_back(session);
  }
  std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.lastSeen < b.lastSeen; });
  return result;
}

boost::asio::awaitable<void> SessionRegistry::rename(Uuid sessionId, std::string name) {
  for (auto& session : sessions_) {
    if (session.id == sessionId) session.name = std::move(name);
  }
  co_return;
}

boost::asio::awaitable<void> SessionRegistry::remove(Uuid sessionId) {
  removeSession(sessionId);
  co_return;
}

}  // namespace zx4
