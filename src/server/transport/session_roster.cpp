#include "server/transport/session_roster.hpp"

namespace zx4 {

ConnectionBudget::Ticket SessionRoster::admit() {
  if (auto place = budget_->tryTake(ConnectionBudget::Kind::session)) return place;
  std::shared_ptr<Member> evicted;
  ConnectionBudget::Ticket place;
  {
    std::lock_guard lock(mutex_);
    auto furthest = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (!entry->second.behindSince || !entry->second.place) continue;
      if (furthest == entries_.end() || *entry->second.behindSince < *furthest->second.behindSince) furthest = entry;
    }
    if (furthest == entries_.end()) return {};
    evicted = furthest->second.member.lock();
    place = std::move(furthest->second.place);
    entries_.erase(furthest);
  }
  if (evicted) evicted->evict();
  return place;
}

void SessionRoster::enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place) {
  std::lock_guard lock(mutex_);
  entries_[member.get()] = Entry{member, std::move(place), std::nullopt};
}

void SessionRoster::leave(const Member* member) {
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

}  // namespace zx4
