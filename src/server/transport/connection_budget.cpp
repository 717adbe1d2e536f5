/*
 * Counts places by kind and hands them out as tickets that give them back when destroyed. The
 * constructor fixes the caps from the descriptor limit. Taking a place then raises an atomic
 * count, and a connection also raises its address's share under a mutex. Each ticket shares
 * ownership of the budget, so the counts outlive their last holder.
 */
#include "server/transport/connection_budget.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "server/transport/server_core.hpp"

namespace zx4 {

ConnectionBudget::Ticket& ConnectionBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this == &other) return *this;
  // The place held so far goes back first; overwriting budget_ alone would leave it counted for
  // good.
  release();
  budget_ = std::move(other.budget_);
  kind_ = other.kind_;
  address_ = std::move(other.address_);
  return *this;
}

void ConnectionBudget::Ticket::release() {
  if (!budget_) return;
  budget_->give(kind_, address_);
  budget_.reset();
}

// A small limit shrinks the reserve to a quarter of it, and the client caps
// to half of what is left, so that even then the server serves a few
// clients and recording keeps room.
ConnectionBudget::ConnectionBudget(const ServerLimits& limits, std::size_t descriptorLimit) {
  // With a limit of 1024 and a configured reserve of 400, the reserve is 256, clients stay below
  // descriptor 768, and the caps are at most 384 connections and 96 refusals.
  const std::size_t reserve = std::min(limits.descriptorReserve, descriptorLimit / 4);
  firstReserved_ = descriptorLimit - reserve;
  const std::size_t connections = std::min(limits.maxConnections, firstReserved_ / 2);
  caps_[index(Kind::connection)] = connections;
  caps_[index(Kind::session)] = std::min(limits.maxWebSocketSessions, connections);
  caps_[index(Kind::refusal)] = std::min(limits.maxRefusals, firstReserved_ / 8);
  perAddressCap_ = std::max<std::size_t>(1, std::min(limits.maxConnectionsPerAddress, connections));
}

std::size_t ConnectionBudget::currentDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool ConnectionBudget::takePlace(Kind kind) {
  auto& count = counts_[index(kind)];
  std::size_t current = count.load(std::memory_order_relaxed);
  do {
    if (current >= caps_[index(kind)]) return false;
  } while (!count.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  return true;
}

ConnectionBudget::Ticket ConnectionBudget::tryTake(Kind kind, std::string address) {
  if (!takePlace(kind)) return {};
  return Ticket(shared_from_this(), kind, std::move(address));
}

ConnectionBudget::Ticket ConnectionBudget::tryTakeConnection(const std::string& address) {
  std::lock_guard lock(addressMutex_);
  auto& held = perAddress_[address];
  // The share is tested first, so a refusal for it takes no place that would have to be returned.
  // The lookup may have just created the entry, hence the erase at zero.
  if (held >= perAddressCap_ || !takePlace(Kind::connection)) {
    if (held == 0) perAddress_.erase(address);
    return {};
  }
  ++held;
  return Ticket(shared_from_this(), Kind::connection, address);
}

std::unordered_map<std::string, std::size_t> ConnectionBudget::holdings() const {
  std::lock_guard lock(addressMutex_);
  return perAddress_;
}

bool ConnectionBudget::holdsItsShare(const std::string& address) const {
  std::lock_guard lock(addressMutex_);
  const auto found = perAddress_.find(address);
  return found != perAddress_.end() && found->second >= perAddressCap_;
}

bool ConnectionBudget::withinReserve(int descriptor) const {
  // A negative descriptor counts as within the reserve.
  return descriptor < 0 || static_cast<std::size_t>(descriptor) >= firstReserved_;
}

void ConnectionBudget::give(Kind kind, const std::string& address) {
  counts_[index(kind)].fetch_sub(1, std::memory_order_relaxed);
  if (kind != Kind::connection || address.empty()) return;
  // The mutex is not recursive: no connection's ticket may be released while it is held.
  std::lock_guard lock(addressMutex_);
  const auto found = perAddress_.find(address);
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

}  // namespace zx4
