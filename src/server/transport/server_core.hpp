#pragma once
// What every connection shares: the two routers, the Origin policy, the
// limits, the budget of open sockets, and the control strand on which
// handlers run with the mailbox that takes requests there. Built before the
// listeners start and never changed afterwards (the budget counts, but its
// caps are fixed).

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/runtime/runtime.hpp"
#include "server/http_router.hpp"
#include "server/origin_check.hpp"
#include "server/transport/connection_budget.hpp"
#include "server/transport/connection_roster.hpp"
#include "server/transport/control_mailbox.hpp"
#include "server/transport/memory_return.hpp"
#include "server/transport/refusal_roster.hpp"
#include "server/transport/session_roster.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

struct ServerLimits {
  // Request line and header fields together.
  std::size_t maxHeaderBytes = 32 * 1024;
  // A request must arrive whole within this time of its first byte (of the
  // accept for a connection's first request); an answer's write that makes
  // no progress for this long ends its connection, however long the whole
  // answer takes; and a kept-alive connection may stay idle this long
  // between requests (idle ones are the first to make room when every
  // place is taken, see ConnectionRoster).
  std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(60);
  // A request head (request line and header fields) must be whole within
  // this time of its first byte, or of the accept (the TLS handshake
  // counts) for a connection's first request, and a body must go on
  // arriving: no byte for this long ends the connection. A browser sends
  // its head at once; a client that sends nothing, or dribbles, or stops
  // after its head, holds its place for no longer. The handler's time
  // counts in neither.
  std::chrono::steady_clock::duration requestHeadTimeout = std::chrono::seconds(5);
  // A request not yet whole is judged by its rate: the bytes it has sent
  // since it began (the accept, for a connection's first request) over the
  // time since. One slower than this, once `requestRateGrace` has passed,
  // is closed, and when every place is taken, the slowest make room first
  // (see ConnectionRoster). Any real client on a slow link sends faster; a
  // client that feeds a byte now and then to hold its place does not.
  std::size_t minRequestBytesPerSecond = 500;
  std::chrono::steady_clock::duration requestRateGrace = std::chrono::seconds(2);
  // A stop gives the answer a connection is writing (or the request it is
  // reading) this long, then closes the connection: a client that reads
  // nothing cannot hold the stop.
  std::chrono::steady_clock::duration stopGrace = std::chrono::seconds(2);
  std::size_t webSocketMaxMessageBytes = 16'384;
  std::chrono::steady_clock::duration webSocketCloseTimeout = std::chrono::seconds(15);
  // Messages, and bytes of messages, queued for one client before it is
  // dropped as too slow. One message is always taken into an empty queue,
  // however large.
  std::size_t webSocketSendQueueLimit = 128;
  std::size_t webSocketSendQueueBytes = 256 * 1024;
  // A client for which the server has held a message this long (in its
  // queue, its write, or unsent in its socket), or which has left a ping
  // unanswered this long, is dropped, and one for which either has waited
  // past one check may be evicted for a newcomer past the session cap (a
  // ping of a client that has answered one counts only from half this
  // time on). Sessions are checked ten times in this time, and pinged
  // twice (see PongWatch).
  std::chrono::steady_clock::duration webSocketStallLimit = std::chrono::seconds(5);

  // Sockets held at once, over every listener. Past the connection cap a
  // newcomer takes the place of a connection that makes no progress (see
  // ConnectionRoster); when every connection makes progress it is answered
  // 503 and closed (at most `maxRefusals` of those at a time: past them it
  // takes the place of a refusal that makes no progress, or is closed at
  // once, see RefusalRoster). An upgrade past the session cap takes the place
  // of the session furthest behind, or is answered 503 when every session
  // keeps up (see SessionRoster). The caps shrink when the descriptor limit
  // is small (see ConnectionBudget).
  std::size_t maxConnections = 512;
  std::size_t maxWebSocketSessions = 128;
  std::size_t maxRefusals = 64;
  // Connections one client address may hold at once, its WebSocket sessions
  // included (a session keeps its connection's place): room for the
  // browsers of one machine, and never all of the cap, so that whatever one
  // address does, another is served. A server behind a reverse proxy, which
  // sees every client at the proxy's address, raises it
  // (ZX4_MAX_CONNECTIONS_PER_ADDRESS).
  std::size_t maxConnectionsPerAddress = 64;
  // Large answers (bodies over 64 KiB), in all, from the moment each is
  // built until it is freed. Past it, the answers whose clients have taken
  // nothing for `answerStallTime` give way (their connections close), or
  // else a read is answered 503 without its answer being built (see
  // ConnectionRoster, AnswerHold). Each connection writes one answer at a
  // time, so a client that pipelines requests without reading holds one
  // large answer at most.
  std::size_t maxUnsentAnswerBytes = 32 * 1024 * 1024;
  std::chrono::steady_clock::duration answerStallTime = std::chrono::seconds(1);
  // Descriptors below the soft limit that clients never take: they are
  // recording's (WAV files, their folders) and the logs'.
  std::size_t descriptorReserve = 256;
};

struct ServerCore {
  ControlExecutor control;
  std::shared_ptr<const HTTPRouter> router;
  std::shared_ptr<const WebSocketRouter> webSocketRouter;
  OriginPolicy originPolicy;
  ServerLimits limits;
  std::shared_ptr<ConnectionBudget> budget;
  std::shared_ptr<MemoryReturn> memoryReturn;
  // The way of every request whose route runs on the control strand.
  std::shared_ptr<ControlMailbox> mailbox;
  std::shared_ptr<SessionRoster> sessions;
  std::shared_ptr<ConnectionRoster> connections;
  std::shared_ptr<RefusalRoster> refusals;
};

}  // namespace zx4
