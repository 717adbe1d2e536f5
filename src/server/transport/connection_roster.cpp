#include "server/transport/connection_roster.hpp"

#include <algorithm>
#include <map>
#include <tuple>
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
      const auto victim = leastProgress(now);
      if (victim == entries_.end()) return {};
      evict(victim, evicted);
    }
    finish(evicted);
    if (auto place = budget_->tryTakeConnection(address)) return place;
  }
  return {};
}

// Tiers of those that have stalled; a slow request is measured by its
// rate, the others by the time their stall began.
std::optional<ConnectionRoster::Rank> ConnectionRoster::rank(const Entry& entry, Clock::time_point now,
                                                             WaitingInput waiting) const {
  const auto stalledSince = [](Clock::time_point since) {
    return std::chrono::duration<double>(since.time_since_epoch()).count();
  };
  switch (entry.standing) {
    case Standing::closing:
      return Rank{0, stalledSince(entry.since)};
    case Standing::opening:
      if (now - entry.since < kOpeningTime) return std::nullopt;
      return requestRank(entry, now, waiting);
    case Standing::waiting:
      return requestRank(entry, now, waiting);
    case Standing::idle:
      if (waiting.endsHead) return std::nullopt;  // its next request has come
      return Rank{2, stalledSince(entry.since)};
    case Standing::writing:
      if (now - entry.since < bounds_.answerStallTime) return std::nullopt;
      return Rank{3, stalledSince(entry.since)};
    case Standing::upgraded:
      if (const auto behind = sessions_->behindSince(entry.session)) return Rank{3, stalledSince(*behind)};
      return std::nullopt;
    case Standing::handling:
      break;
  }
  return std::nullopt;
}

// Judged over its own age, however young: a grace would make a young
// request at the rate give way until it had sent what the grace asks for.
std::optional<ConnectionRoster::Rank> ConnectionRoster::requestRank(const Entry& entry, Clock::time_point now,
                                                                    WaitingInput waiting) const {
  if (waiting.endsHead) return std::nullopt;
  const std::chrono::duration<double> age = now - entry.since;
  const auto bytes = static_cast<double>(entry.requestBytes + waiting.bytes);
  if (bytes >= static_cast<double>(bounds_.requestBytesPerSecond) * age.count()) return std::nullopt;
  return Rank{1, bytes / age.count()};
}

// What a connection would be reading, were the server not behind; nothing
// for the others (one writing reads nothing until its answer is out).
WaitingInput ConnectionRoster::waitingInput(const Entry& entry) {
  const auto standing = entry.standing;
  if (standing != Standing::opening && standing != Standing::waiting && standing != Standing::idle) return {};
  const auto member = entry.member.lock();
  return member ? member->waitingInput() : WaitingInput{};
}

// The lowest tier gives way; within it the address holding most of that
// tier, and within that address the lowest measure. The socket of the one
// about to give way is looked at (only then: it costs a system call), and
// its bytes waiting there may rank it anew, or show it makes progress.
ConnectionRoster::Entries::iterator ConnectionRoster::leastProgress(Clock::time_point now) {
  struct Candidate {
    Entries::iterator entry;
    Rank rank;
    bool looked = false;  // at its socket
  };
  std::vector<Candidate> candidates;
  std::map<std::pair<int, std::string>, std::size_t> heldInTier;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    const auto entryRank = rank(entry->second, now);
    if (!entryRank) continue;
    candidates.push_back({entry, *entryRank, false});
    ++heldInTier[{entryRank->tier, entry->second.place.address()}];
  }
  const auto key = [&heldInTier](const Candidate& candidate) {
    const auto held = heldInTier[{candidate.rank.tier, candidate.entry->second.place.address()}];
    return std::tuple{candidate.rank.tier, -static_cast<long long>(held), candidate.rank.measure};
  };
  while (!candidates.empty()) {
    const auto least = std::min_element(candidates.begin(), candidates.end(),
                                        [&key](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
    if (std::exchange(least->looked, true)) return least->entry;
    const WaitingInput waiting = waitingInput(least->entry->second);
    if (waiting.bytes == 0) return least->entry;
    if (const auto anew = rank(least->entry->second, now, waiting)) {
      least->rank = *anew;
      continue;
    }
    --heldInTier[{least->rank.tier, least->entry->second.place.address()}];
    candidates.erase(least);
  }
  return entries_.end();
}

void ConnectionRoster::enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place,
                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  entries_[member.get()] = Entry{member, std::move(place), Standing::opening, now};
}

void ConnectionRoster::received(const Member* member, std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  auto& entry = found->second;
  if (entry.standing == Standing::opening) {
    entry.standing = Standing::waiting;
  } else if (entry.standing != Standing::waiting) {
    entry.standing = Standing::waiting;
    entry.since = now;
    entry.requestBytes = 0;
  }
  entry.requestBytes += bytes;
}

// A handshake's first byte ends the opening as a request's does: from then
// on the first request, begun at the accept, is judged by its rate.
void ConnectionRoster::handshakeReceived(const Member* member, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  auto& entry = found->second;
  if (entry.standing == Standing::opening) entry.standing = Standing::waiting;
  if (entry.standing == Standing::waiting) entry.requestBytes += bytes;
}

void ConnectionRoster::leave(const Member* member) {
  ConnectionBudget::Ticket place;  // given back after the lock
  std::lock_guard lock(mutex_);
  releaseEvictedAnswer(member);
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
  auto& entry = found->second;
  const bool underWay = entry.standing == Standing::waiting || entry.standing == Standing::opening;
  if (standing == Standing::waiting && underWay) return;
  entry.standing = standing;
  entry.since = since;
  entry.requestBytes = 0;
}

void ConnectionRoster::upgraded(const Member* member, const SessionRoster::Member* session) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second.standing = Standing::upgraded;
  found->second.session = session;
}

// A read is judged by what its own answer is likely to be, not by the last
// answer of whatever route: a small read beside large ones fits.
bool ConnectionRoster::roomToBuild(const Member* member, const HTTPRoute* route, Clock::time_point now) {
  Evicted evicted;
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    if (entries_.find(member) == entries_.end()) return false;
    const auto last = routeAnswerBytes_.find(route);
    room = makeAnswerRoom(member, last == routeAnswerBytes_.end() ? 0 : last->second, now, evicted);
  }
  finish(evicted);
  return room;
}

bool ConnectionRoster::answerLikelySmall(const HTTPRoute* route) const {
  std::lock_guard lock(mutex_);
  const auto last = routeAnswerBytes_.find(route);
  return last != routeAnswerBytes_.end() && last->second == 0;
}

bool ConnectionRoster::holdAnswer(const Member* member, const HTTPRoute* route, std::size_t bytes,
                                  Clock::time_point now) {
  Evicted evicted;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    routeAnswerBytes_[route] = bytes;
    if (bytes == 0) return true;
    if (entries_.find(member) == entries_.end()) return false;
    held = makeAnswerRoom(member, bytes, now, evicted);
    auto& entry = entries_.at(member);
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
  const auto fits = [this, bytes](std::size_t held) {
    return bytes == 0 || held == 0 || held + bytes <= bounds_.answerBytes;
  };
  if (fits(answerBytes_)) return true;
  std::vector<Entries::iterator> stalled;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    const auto& held = entry->second;
    if (entry->first == member || held.answerBytes == 0 || held.standing != Standing::writing ||
        now - held.since < bounds_.answerStallTime) {
      continue;
    }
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

void ConnectionRoster::answerProgress(const Member* member, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second.standing = Standing::writing;
  found->second.since = now;
}

void ConnectionRoster::releaseAnswer(const Member* member) {
  std::lock_guard lock(mutex_);
  releaseEvictedAnswer(member);
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  answerBytes_ -= found->second.answerBytes;
  found->second.answerBytes = 0;
}

void ConnectionRoster::releaseEvictedAnswer(const Member* member) {
  const auto freeing = evictedAnswers_.find(member);
  if (freeing == evictedAnswers_.end()) return;
  answerBytes_ -= freeing->second;
  evictedAnswers_.erase(freeing);
}

std::size_t ConnectionRoster::answerBytesHeld() const {
  std::lock_guard lock(mutex_);
  return answerBytes_;
}

// An evicted connection's answer counts until the connection has freed it.
void ConnectionRoster::evict(Entries::iterator entry, Evicted& evicted) {
  if (entry->second.answerBytes > 0) evictedAnswers_[entry->first] += entry->second.answerBytes;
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
