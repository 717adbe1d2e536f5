/*
 * Moves budget places between WebSocket sessions. Enrolling stores a member with its ticket, each
 * report updates since when it has been behind, and admission uses those times to pick whom to
 * evict once the budget yields no ticket. One mutex guards the entries.
 */
#include "server/transport/session_roster.hpp"

namespace zx4 {

ConnectionBudget::Ticket SessionRoster::admit(const std::string& address) {
  if (auto place = budget_->tryTake(ConnectionBudget::Kind::session, address)) return place;
  std::shared_ptr<Member> evicted;
  ConnectionBudget::Ticket place;
  {
    std::lock_guard lock(mutex_);
    const auto chosen = furthestBehind();
    if (chosen == entries_.end()) return {};
    evicted = chosen->second.member.lock();
    place = std::move(chosen->second.place);
    // Erased under the same lock as the choice, so two upgrades cannot pick one session, and the
    // evicted member's own leave() finds nothing to release.
    entries_.erase(chosen);
  }
  // Called with the mutex free, so a member that calls back into the roster does not deadlock. An
  // expired member needs no eviction, but its place is still passed on.
  if (evicted) evicted->evict();
  // The place changes hands: it is now the newcomer's.
  place.release();
  return budget_->tryTake(ConnectionBudget::Kind::session, address);
}

SessionRoster::Entries::iterator SessionRoster::furthestBehind() {
  auto furthest = entries_.end();
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (!entry->second.behindSince || !entry->second.place) continue;
    // The earliest time is the longest wait: behind since second 10 beats behind since second 12.
    if (furthest == entries_.end() || *entry->second.behindSince < *furthest->second.behindSince) furthest = entry;
  }
  return furthest;
}

void SessionRoster::enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place) {
  std::lock_guard lock(mutex_);
  entries_[member.get()] = Entry{member, std::move(place), std::nullopt};
}

void SessionRoster::leave(const Member* member) {
  // Declared before the lock, so it is destroyed after the unlock and the ticket goes back outside
  // the mutex.
  ConnectionBudget::Ticket place;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  place = std::move(found->second.place);
  entries_.erase(found);
}

void SessionRoster::report(const Member* member, std::optional<Clock::time_point> behindSince) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found != entries_.end()) found->second.behindSince = behindSince;
}

std::optional<SessionRoster::Clock::time_point> SessionRoster::behindSince(const Member* member) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  return found == entries_.end() ? std::nullopt : found->second.behindSince;
}

}  // namespace zx4
