/*
 * Ranks the refusals under way by how little they progress and closes the lowest when a newcomer
 * finds no free place. Entries hold their place tickets: enrol() files one, handshakeReceived()
 * and answered() update what rank() judges, and leave() or an eviction in admit() takes it out.
 * Entries are read and changed under mutex_, while the budget is asked and members are told to
 * close outside it.
 */
#include "server/transport/refusal_roster.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace zx4 {

bool RefusalRoster::Rank::operator<(const Rank& other) const {
  return std::tie(tier, rate, since) < std::tie(other.tier, other.rate, other.since);
}

ConnectionBudget::Ticket RefusalRoster::admit(Clock::time_point now) {
  if (auto place = budget_->tryTake(ConnectionBudget::Kind::refusal)) return place;
  // Another listener may take the place made before this one does: a few
  // tries, never a loop.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::shared_ptr<Member> evicted;
    ConnectionBudget::Ticket freed;  // given back once the evicted is told to close
    {
      std::lock_guard lock(mutex_);
      const auto victim = leastProgress(now);
      if (victim == entries_.end()) return {};
      evicted = victim->second.member.lock();
      freed = std::move(victim->second.place);
      entries_.erase(victim);
    }
    // Called without mutex_ held, since a member that entered leave() from here would lock it
    // again. It would find its entry gone, and the ticket with it.
    if (evicted) evicted->evict();
    freed.release();
    if (auto place = budget_->tryTake(ConnectionBudget::Kind::refusal)) return place;
  }
  return {};
}

// None for one that makes progress.
std::optional<RefusalRoster::Rank> RefusalRoster::rank(const Entry& entry, Clock::time_point now,
                                                       std::size_t waiting) const {
  switch (entry.stage) {
    case Stage::lingering:
      return Rank{0, 0.0, entry.since};
    case Stage::answering:
      return std::nullopt;
    case Stage::handshaking:
      break;
  }
  const double age = std::chrono::duration<double>(now - entry.since).count();
  const auto bytes = static_cast<double>(entry.bytes + waiting);
  // With a minimum of 100 bytes a second, 200 bytes after 4 s fall short of 400 and rank at 50;
  // with 250 more waiting, 450 suffice and there is no rank. An age of zero is left out before the
  // division.
  if (age <= 0.0 || bytes >= static_cast<double>(bytesPerSecond_) * age) return std::nullopt;
  return Rank{1, bytes / age, entry.since};
}

// The socket of the one about to give way is looked at (only then: it costs
// a system call), and its handshake's bytes waiting there may rank it anew.
RefusalRoster::Entries::iterator RefusalRoster::leastProgress(Clock::time_point now) {
  struct Candidate {
    Entries::iterator entry;
    Rank rank;
    bool looked = false;  // at its socket
  };
  std::vector<Candidate> candidates;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (const auto entryRank = rank(entry->second, now)) candidates.push_back({entry, *entryRank});
  }
  while (!candidates.empty()) {
    const auto least = std::min_element(candidates.begin(), candidates.end(),
                                        [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    // A candidate picked a second time has had its waiting bytes counted and is still the lowest,
    // so it goes. Each socket is thus looked at once at most, and the loop ends.
    if (std::exchange(least->looked, true) || least->entry->second.stage != Stage::handshaking) return least->entry;
    const auto member = least->entry->second.member.lock();
    const std::size_t waiting = member ? member->waitingInput().bytes : 0;
    if (waiting == 0) return least->entry;
    if (const auto anew = rank(least->entry->second, now, waiting)) {
      least->rank = *anew;
      continue;
    }
    // It makes progress after all, so the next lowest is tried.
    candidates.erase(least);
  }
  return entries_.end();
}

void RefusalRoster::enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place, Clock::time_point now,
                          Start start) {
  std::lock_guard lock(mutex_);
  const auto stage = start == Start::answering ? Stage::answering : Stage::handshaking;
  entries_[member.get()] = Entry{member, std::move(place), stage, now};
}

void RefusalRoster::handshakeReceived(const Member* member, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  // A member already evicted has no entry, and its late reports are ignored.
  if (found != entries_.end()) found->second.bytes += bytes;
}

void RefusalRoster::answered(const Member* member, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second.stage = Stage::lingering;
  found->second.since = now;
}

void RefusalRoster::leave(const Member* member) {
  ConnectionBudget::Ticket place;  // given back after the lock
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  place = std::move(found->second.place);
  entries_.erase(found);
}

}  // namespace zx4
