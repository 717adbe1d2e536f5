#pragma once
// The WebSocket sessions of one run and the places they hold. A session's
// place (its ticket of the connection budget) is held here from the moment
// it starts until it leaves. An upgrade past the session cap takes the
// place of the session furthest behind: the one for which the server has
// held a message (or an unanswered ping) longest (see DrainWatch,
// PongWatch), which is evicted. A client that does not read gives way to
// one that does; a session that keeps up never gives way, whatever its
// address: when every session keeps up, the upgrade is refused. Safe from
// any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/transport/connection_budget.hpp"

namespace zx4 {

class SessionRoster {
 public:
  using Clock = std::chrono::steady_clock;

  class Member {
   public:
    virtual ~Member() = default;
    // Ends the session at once; returns at once. Any thread.
    virtual void evict() = 0;
  };

  explicit SessionRoster(std::shared_ptr<ConnectionBudget> budget) : budget_(std::move(budget)) {}

  // A place for a session of a client at `address`: a free one, or that of
  // a session evicted for it (see above); an empty ticket when every
  // session keeps up.
  ConnectionBudget::Ticket admit(const std::string& address);
  // The roster holds `place` until the member leaves or is evicted.
  void enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place);
  void leave(const Member* member);
  // What the member's last check found: behind since `behindSince` (when
  // its oldest message waiting was queued), or (none) keeping up.
  void report(const Member* member, std::optional<Clock::time_point> behindSince);
  // What the member's last check found; none when it keeps up or is gone.
  std::optional<Clock::time_point> behindSince(const Member* member);

 private:
  struct Entry {
    std::weak_ptr<Member> member;
    ConnectionBudget::Ticket place;
    std::optional<Clock::time_point> behindSince;
  };
  using Entries = std::unordered_map<const Member*, Entry>;

  Entries::iterator furthestBehind();

  std::shared_ptr<ConnectionBudget> budget_;
  std::mutex mutex_;
  Entries entries_;
};

}  // namespace zx4
