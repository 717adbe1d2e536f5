#pragma once
// The HTTP connections of one run, over every listener, each with what it
// is doing and since when. Two things are judged from it:
// - When every connection place is taken, a newcomer is not refused while
//   a connection has stalled: one of those makes room for it, whatever its
//   address. First those lingering after their last answer, then requests
//   not yet whole that are slower than the minimum rate (the bytes since
//   the request began over the time since, the young ones too; a
//   connection's first request begins at the accept, and over TLS the
//   handshake's bytes count with it), then idle kept-alive ones, then
//   answers and WebSocket sessions their clients have stopped taking.
//   Among those that stall alike, the address holding most of them gives
//   way first, and within it the slowest request, or the connection
//   stalled longest. A connection that makes progress (a request at the
//   rate, a handler at work, an answer its client takes, a session that
//   keeps up) never gives way, nor does one that has not had the time to
//   send its first request (accepted within kOpeningTime, and nothing read
//   yet, of that request or of its TLS handshake: it counts for no address
//   either). When no connection
//   has stalled, the newcomer is refused. Bytes waiting unread in a socket
//   count with those read (connections count what they read as they take
//   it from the socket, so each byte is in one place or the other), and a
//   connection, idle or reading a request, whose unread bytes end a
//   request's head makes progress: its request has come, and waits for the
//   server however long that takes.
// - The bytes of large answers are bounded in all, from the moment each is
//   built until it is freed: before a read's answer is built there must be
//   room for one as large as its route's last (answers whose clients have
//   taken nothing for a while give way, oldest first), else it is not built
//   (the connection answers 503 instead); and a built answer that would
//   pass the bound is not held either. A read whose route's last answer
//   was small (or which has none yet) needs no room: its answer is checked
//   once built. An answer larger than the bound is held only while no other
//   is.
// The clock is the caller's. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/transport/connection_budget.hpp"
#include "server/transport/session_roster.hpp"

namespace zx4 {

struct HTTPRoute;

// Bytes a client sent that wait unread in its connection's socket.
struct WaitingInput {
  std::size_t bytes = 0;
  bool endsHead = false;  // they hold the blank line that ends a request's head
};

class ConnectionRoster {
 public:
  using Clock = std::chrono::steady_clock;

  // What a connection is doing.
  enum class Standing {
    closing,   // its last answer is out; it lingers a moment before closing
    idle,      // kept alive, nothing of its next request received
    opening,   // accepted, nothing read yet (neither of its first request nor of its TLS handshake)
    waiting,   // a request not yet whole, judged by its rate
    handling,  // its handler runs
    writing,   // an answer goes out; since its last progress
    upgraded,  // a WebSocket session, judged by the session roster
  };

  class Member {
   public:
    virtual ~Member() = default;
    // Closes the connection; returns at once. Any thread.
    virtual void evict() = 0;
    // What its client sent that waits unread in its socket. Any thread.
    virtual WaitingInput waitingInput() const = 0;
  };

  struct Bounds {
    std::size_t answerBytes;         // of large answers waiting, in all
    Clock::duration answerStallTime;  // without progress, an answer may give way
    // A request not yet whole makes progress while it has sent this many
    // bytes a second since it began, young or old.
    std::size_t requestBytesPerSecond;
  };
  // A connection accepted this recently that has sent nothing yet (nothing
  // read of its first request, nor of its TLS handshake) has not had the
  // time to send its request: it neither makes progress nor has stalled,
  // and never gives way. Long enough for a first packet lost once and sent
  // again, or for a browser's request on a connection opened as its page
  // was read; short enough that a client that sends nothing holds a place
  // others need for no longer (its own deadline closes it at the rate's
  // 2 s grace). A first byte read ends it: from then on the request is
  // judged by its rate since the accept. A browser sends its ClientHello
  // whole (500 bytes to 2 KB), which keeps it at the rate through its
  // handshake; a ClientHello trickled a byte at a time has stalled at once.
  static constexpr Clock::duration kOpeningTime = std::chrono::seconds(1);

  ConnectionRoster(std::shared_ptr<ConnectionBudget> budget, std::shared_ptr<SessionRoster> sessions, Bounds bounds)
      : budget_(std::move(budget)), sessions_(std::move(sessions)), bounds_(bounds) {}

  // A connection place for a client at `address`: a free one, or one made
  // by evicting a connection (see above); an empty ticket when the address
  // holds its share, or no connection may give way.
  ConnectionBudget::Ticket admit(const std::string& address, Clock::time_point now);
  // The roster holds `place` until the member leaves or is evicted; the
  // member, accepted at `now`, starts out opening (its first request begun).
  void enrol(const std::shared_ptr<Member>& member, ConnectionBudget::Ticket place, Clock::time_point now);
  void leave(const Member* member);
  // Waiting reported at `since` begins a request there, unless one is under way.
  void report(const Member* member, Standing standing, Clock::time_point since);
  // The member read `bytes` of a request at `now` (one begins, when none is
  // under way; an opening member's first began at its accept).
  void received(const Member* member, std::size_t bytes, Clock::time_point now);
  // The member's TLS handshake read `bytes` of its client's: they count
  // with its first request's, and the first of them ends its opening.
  void handshakeReceived(const Member* member, std::size_t bytes);
  // The connection became the WebSocket session `session`.
  void upgraded(const Member* member, const SessionRoster::Member* session);

  // Whether an answer of `route` (none: no route matched) may be built for
  // the member: false when it is gone (evicted or left), or when there is
  // no room for one as large as the route's last (see above).
  bool roomToBuild(const Member* member, const HTTPRoute* route, Clock::time_point now);
  // An answer of `route` was just built for the member, `bytes` of it to
  // be held (none for a small one): the route's size from now on, and room
  // for the bytes; false when there is none (and the answer is not to be
  // held).
  bool holdAnswer(const Member* member, const HTTPRoute* route, std::size_t bytes, Clock::time_point now);
  // Whether `route`'s next answer is likely small: its last one held
  // nothing. A route not answered yet may answer large.
  bool answerLikelySmall(const HTTPRoute* route) const;
  // The member writes its answer: it began, or its client took some.
  void answerProgress(const Member* member, Clock::time_point now);
  // The member's answer is freed (also once it was evicted).
  void releaseAnswer(const Member* member);
  std::size_t answerBytesHeld() const;

 private:
  struct Entry {
    std::weak_ptr<Member> member;
    ConnectionBudget::Ticket place;
    Standing standing = Standing::opening;
    Clock::time_point since;  // of the standing; of its request's beginning when opening or waiting
    std::size_t requestBytes = 0;  // received of the request under way
    std::size_t answerBytes = 0;
    const SessionRoster::Member* session = nullptr;
  };
  using Entries = std::unordered_map<const Member*, Entry>;
  // Evicted under the lock, told and given back after it.
  struct Evicted {
    std::vector<std::shared_ptr<Member>> members;
    std::vector<ConnectionBudget::Ticket> places;
  };

  // How soon an entry gives way: the lower the tier, the sooner, and
  // within a tier the lower the measure; none when it makes progress.
  struct Rank {
    int tier;
    double measure;
  };
  // `waiting`: what waits in its socket, once looked at.
  std::optional<Rank> rank(const Entry& entry, Clock::time_point now, WaitingInput waiting = {}) const;
  std::optional<Rank> requestRank(const Entry& entry, Clock::time_point now, WaitingInput waiting) const;
  static WaitingInput waitingInput(const Entry& entry);
  Entries::iterator leastProgress(Clock::time_point now);
  bool makeAnswerRoom(const Member* member, std::size_t bytes, Clock::time_point now, Evicted& evicted);
  void evict(Entries::iterator entry, Evicted& evicted);
  void releaseEvictedAnswer(const Member* member);
  static void finish(Evicted& evicted);

  std::shared_ptr<ConnectionBudget> budget_;
  std::shared_ptr<SessionRoster> sessions_;
  Bounds bounds_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::size_t answerBytes_ = 0;
  // Of each route's last answer built, the bytes held (none: a small one).
  std::unordered_map<const HTTPRoute*, std::size_t> routeAnswerBytes_;
  std::unordered_map<const Member*, std::size_t> evictedAnswers_;  // counted until their connections free them
};

}  // namespace zx4
