#pragma once
// The refusals under way, over every listener: connections answered 503
// ("Too many connections") and closed, each holding one of the few refusal
// places until it has gone. Over TLS the answer needs its client's
// handshake first, and a client that sends nothing, or trickles its
// ClientHello, would keep its place for the refusal's whole time while
// newcomers found none. So when every refusal place is taken, a newcomer
// takes the place of the refusal that makes least progress: first one whose
// answer is out (it only lingers for its client to read it), the longest
// lingering first; then a handshake slower than the minimum rate since the
// accept (its bytes read and those waiting in its socket), the slowest
// first, and among those alike the oldest. A handshake has no opening time
// here: a browser sends its ClientHello with the connection, and the
// refused are many. One that comes at the rate, and an answer being
// written, never give way: when every refusal makes progress, the newcomer
// is closed at once. The clock is the caller's. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "server/transport/connection_budget.hpp"
#include "server/transport/connection_roster.hpp"

namespace zx4 {

class RefusalRoster {
 public:
  using Clock = std::chrono::steady_clock;
  using Member = ConnectionRoster::Member;
  enum class Start { answering, handshaking };

  // A handshake makes progress while its client has sent this many bytes a
  // second since the accept.
  RefusalRoster(std::shared_ptr<ConnectionBudget> budget, std::size_t handshakeBytesPerSecond)
      : budget_(std::move(budget)), bytesPerSecond_(handshakeBytesPerSecond) {}

  // A refusal place: a free one, or one made by closing the refusal that
  // makes least progress (see above); empty when every refusal makes
  // progress.
  ConnectionBudget::Ticket admit(Clock::time_point now);
  // The roster holds `place` until the member leaves or is evicted; the
  // member, accepted at `now`, first answers or waits for its handshake.
  void enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place, Clock::time_point now, Start start);
  // The member's TLS handshake read `bytes` of its client's.
  void handshakeReceived(const Member* member, std::size_t bytes);
  // The member's answer is out: it lingers for its client to read it.
  void answered(const Member* member, Clock::time_point now);
  void leave(const Member* member);

 private:
  enum class Stage { handshaking, answering, lingering };
  struct Entry {
    std::weak_ptr<Member> member;
    ConnectionBudget::Ticket place;
    Stage stage;
    Clock::time_point since;  // the accept, or once lingering the answer
    std::size_t bytes = 0;    // of the handshake, read
  };
  using Entries = std::unordered_map<const Member*, Entry>;
  // How soon an entry gives way: the lowest tier, then the lowest rate, then
  // the earliest.
  struct Rank {
    int tier;
    double rate;
    Clock::time_point since;
    bool operator<(const Rank& other) const;
  };

  std::optional<Rank> rank(const Entry& entry, Clock::time_point now, std::size_t waiting = 0) const;
  Entries::iterator leastProgress(Clock::time_point now);

  std::shared_ptr<ConnectionBudget> budget_;
  std::size_t bytesPerSecond_;
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace zx4
