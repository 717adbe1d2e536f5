#include "server/transport/connection_roster.hpp"

#include <algorithm>
#include <utility>

namespace zx4 {

ConnectionBudget::Ticket ConnectionRoster::admit(const std::string& address, Clock::time_point now) {
  if (auto place = budget_->tryTakeConnection(address)) return place;
  if (budget_->holdsItsShare(address)) return {};
  // Another listener may take the place made before this one does: a few
  // tries, never a loop.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Evicted evicted;
    {
      std::lock_guard lock(mutex_);
      const auto victim = leastProgress(address, now);
      if (victim == entries_.end()) return {};
      evict(victim, evicted);
    }
    finish(evicted);
    if (auto place = budget_->tryTakeConnection(address)) return place;
  }
  return {};
}

// Ranks a connection by its progress: the lower, the sooner it gives way;
// within a rank, the older its last progress, the sooner.
ConnectionRoster::Entries::iterator ConnectionRoster::leastProgress(const std::string& newcomer, Clock::time_point now) {
  // Places just taken count before their connections enrol.
  auto held = budget_->holdings();
  const std::size_t newcomerHolds = held[newcomer];
  const auto rank = [this, now](const Entry& entry) -> std::pair<int, Clock::time_point> {
    switch (entry.standing) {
      case Standing::closing:
        return {0, entry.since};
      case Standing::idle:
        return {1, entry.since};
      case Standing::waiting:
        return {2, entry.since};
      case Standing::writing:
        return {now - entry.since >= bounds_.answerStallTime ? 3 : 4, entry.since};
      case Standing::upgraded:
        if (const auto behind = sessions_->behindSince(entry.session)) return {3, *behind};
        return {4, entry.since};
      case Standing::handling:
        break;
    }
    return {4, entry.since};
  };
  auto least = entries_.end();
  std::pair<int, Clock::time_point> leastRank{};
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (held[entry->second.place.address()] <= newcomerHolds) continue;
    const auto entryRank = rank(entry->second);
    if (least == entries_.end() || entryRank < leastRank) {
      least = entry;
      leastRank = entryRank;
    }
  }
  return least;
}

void ConnectionRoster::enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place,
                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  entries_[member.get()] = Entry{member, std::move(place), Standing::waiting, now};
}

void ConnectionRoster::leave(const Member* member) {
  ConnectionBudget::Ticket place;  // given back after the lock
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  place = std::move(found->second.place);
  answerBytes_ -= found->second.answerBytes;
  entries_.erase(found);
}

void ConnectionRoster::report(const Member* member, Standing standing, Clock::time_point since) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second.standing = standing;
  found->second.since = since;
}

void ConnectionRoster::upgraded(const Member* member, const SessionRoster::Member* session) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second.standing = Standing::upgraded;
  found->second.session = session;
}

bool ConnectionRoster::holdAnswer(const Member* member, std::size_t bytes, Clock::time_point now) {
  Evicted evicted;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    if (entries_.find(member) == entries_.end()) return false;
    held = makeAnswerRoom(member, bytes, now, evicted);
    auto& entry = entries_.at(member);
    entry.standing = Standing::writing;
    entry.since = now;
    if (held) {
      entry.answerBytes += bytes;
      answerBytes_ += bytes;
    }
  }
  finish(evicted);
  return held;
}

// Answers whose clients have taken nothing for the stall time give way,
// the longest stalled first, but only when that makes enough room.
bool ConnectionRoster::makeAnswerRoom(const Member* member, std::size_t bytes, Clock::time_point now,
                                      Evicted& evicted) {
  const auto fits = [this, bytes](std::size_t held) { return held == 0 || held + bytes <= bounds_.answerBytes; };
  if (fits(answerBytes_)) return true;
  std::vector<Entries::iterator> stalled;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    const auto& held = entry->second;
    if (entry->first == member || held.answerBytes == 0 || now - held.since < bounds_.answerStallTime) continue;
    stalled.push_back(entry);
  }
  std::sort(stalled.begin(), stalled.end(), [](auto a, auto b) { return a->second.since < b->second.since; });
  std::size_t held = answerBytes_;
  std::size_t needed = 0;
  while (!fits(held) && needed < stalled.size()) held -= stalled[needed++]->second.answerBytes;
  if (!fits(held)) return false;
  for (std::size_t i = 0; i < needed; ++i) evict(stalled[i], evicted);
  return true;
}

void ConnectionRoster::answerProgress(const Member* member, std::size_t unsent, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  auto& entry = found->second;
  const std::size_t still = std::min(unsent, entry.answerBytes);
  answerBytes_ -= entry.answerBytes - still;
  entry.answerBytes = still;
  entry.standing = Standing::writing;
  entry.since = now;
}

std::size_t ConnectionRoster::answerBytesHeld() const {
  std::lock_guard lock(mutex_);
  return answerBytes_;
}

void ConnectionRoster::evict(Entries::iterator entry, Evicted& evicted) {
  answerBytes_ -= entry->second.answerBytes;
  if (auto member = entry->second.member.lock()) evicted.members.push_back(std::move(member));
  evicted.places.push_back(std::move(entry->second.place));
  entries_.erase(entry);
}

// The evicted are told to close before their places are given back, so that
// a place never serves two open connections for longer than that.
void ConnectionRoster::finish(Evicted& evicted) {
  for (const auto& member : evicted.members) member->evict();
  evicted.members.clear();
  evicted.places.clear();
}

}  // namespace zx4
