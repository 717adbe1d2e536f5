#include "server/transport/connection_budget.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "server/transport/server_core.hpp"

namespace zx4 {

ConnectionBudget::Ticket& ConnectionBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this == &other) return *this;
  release();
  budget_ = std::move(other.budget_);
  kind_ = other.kind_;
  return *this;
}

void ConnectionBudget::Ticket::release() {
  if (!budget_) return;
  budget_->give(kind_);
  budget_.reset();
}

// A small limit shrinks the reserve to a quarter of it, and the client caps
// to half of what is left, so that even then the server serves a few
// clients and recording keeps room.
ConnectionBudget::ConnectionBudget(const ServerLimits& limits, std::size_t descriptorLimit) {
  const std::size_t reserve = std::min(limits.descriptorReserve, descriptorLimit / 4);
  firstReserved_ = descriptorLimit - reserve;
  const std::size_t connections = std::min(limits.maxConnections, firstReserved_ / 2);
  caps_[index(Kind::connection)] = connections;
  caps_[index(Kind::session)] = std::min(limits.maxWebSocketSessions, connections);
  caps_[index(Kind::refusal)] = std::min(limits.maxRefusals, firstReserved_ / 8);
}

std::size_t ConnectionBudget::currentDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

ConnectionBudget::Ticket ConnectionBudget::tryTake(Kind kind) {
  auto& count = counts_[index(kind)];
  std::size_t current = count.load(std::memory_order_relaxed);
  do {
    if (current >= caps_[index(kind)]) return {};
  } while (!count.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  return Ticket(shared_from_this(), kind);
}

bool ConnectionBudget::anyRoom() const {
  return count(Kind::connection) < connectionCap() || count(Kind::refusal) < refusalCap();
}

bool ConnectionBudget::withinReserve(int descriptor) const {
  return descriptor < 0 || static_cast<std::size_t>(descriptor) >= firstReserved_;
}

void ConnectionBudget::give(Kind kind) { counts_[index(kind)].fetch_sub(1, std::memory_order_relaxed); }

}  // namespace zx4
