#include "server/transport/http_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/transport/answer_output.hpp"
#include "server/transport/answer_hold.hpp"
#include "server/transport/awaitable_tuple.hpp"
#include "server/transport/connection_deadline.hpp"
#include "server/transport/connection_registry.hpp"
#include "server/transport/connection_roster.hpp"
#include "server/transport/peer_address.hpp"
#include "server/transport/request_parser.hpp"
#include "server/transport/response_writer.hpp"
#include "server/transport/route_answer.hpp"
#include "server/transport/route_attachment.hpp"
#include "server/transport/server_core.hpp"
#include "server/transport/socket_input.hpp"
#include "server/transport/tls_handshake.hpp"
#include "server/transport/websocket_handshake.hpp"
#include "server/transport/websocket_session.hpp"

namespace zx4 {
namespace {

using Clock = std::chrono::steady_clock;
using Standing = ConnectionRoster::Standing;
using TCPSocket = asio::ip::tcp::socket;
constexpr std::size_t kReadBufferBytes = 16 * 1024;
constexpr std::size_t kEarlyFlushBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// A refused client gets this long for the TLS handshake before its 503.
constexpr auto kRefusalTime = std::chrono::seconds(2);

template <class Stream>
class HTTPConnection final : public StoppableConnection,
                             public ConnectionRoster::Member,
                             public std::enable_shared_from_this<HTTPConnection<Stream>> {
 public:
  static constexpr bool kSecure = std::is_same_v<Stream, TLSStream>;
  static constexpr auto kRefusalStart = kSecure ? RefusalRoster::Start::handshaking : RefusalRoster::Start::answering;

  HTTPConnection(Stream stream, std::shared_ptr<const ServerCore> core, std::shared_ptr<ConnectionRegistry> registry,
                 ConnectionBudget::Ticket ticket, Admission admission)
      : stream_(std::move(stream)),
        executor_(stream_.get_executor()),
        core_(std::move(core)),
        registry_(std::move(registry)),
        ticket_(std::move(ticket)),
        admission_(admission),
        deadline_(core_->limits, executor_),
        parser_(core_->limits.maxHeaderBytes, [core = core_.get()](ParsedRequest& parsed) { attachRoute(*core, parsed); }),
        address_(peerAddress(tcpSocket(stream_))),
        unreadInput_(tcpSocket(stream_).native_handle()) {
    parser_.setPeer(address_, kSecure);
    // Reads never wait (see readWhatIsThere); writes and the TLS handshake
    // are asynchronous, which this leaves alone.
    boost::system::error_code ignored;
    tcpSocket(stream_).non_blocking(true, ignored);
  }

  void start() {
    auto self = this->shared_from_this();
    asio::co_spawn(executor_, runFor(self), asio::detached);
  }

  void stop() override {
    asio::post(executor_, [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (self->session_) {
        self->session_->stop();
        return;
      }
      if (self->phase_ == Phase::reading && !self->parser_.inMessage() && self->output_.empty()) {
        self->closeSocket();
        return;
      }
      // An answer going out (or a request coming in) gets the grace; a
      // handler still running has none, and its answer gets it afterwards.
      self->deadline_.stop();
    });
  }

  // Another client needs the place (see ConnectionRoster).
  void evict() override {
    asio::post(executor_, [self = this->shared_from_this()] {
      if (self->session_) return self->session_->evict();
      self->closeSocket();
    });
  }

  WaitingInput waitingInput() const override { return unreadInput_.look(); }

 private:
  enum class Phase { reading, handling, closing, upgraded };
  enum class Next { keepReading, close, upgraded };

  static asio::awaitable<void> runFor(std::shared_ptr<HTTPConnection> self) { co_await self->run(); }
  static asio::awaitable<void> watchFor(std::shared_ptr<HTTPConnection> self) { co_await self->watch(); }

  asio::awaitable<void> run() {
    auto self = this->shared_from_this();
    if (!registry_->add(self)) {
      closeSocket();
      co_return;
    }
    const bool refusing = admission_ == Admission::refuse;
    if (refusing) {
      deadline_.fix(kRefusalTime);
      core_->refusals->enrol(self, std::move(ticket_), Clock::now(), kRefusalStart);
    } else {
      core_->connections->enrol(self, std::move(ticket_), Clock::now());
      // The first head is timed from the accept, the TLS handshake included.
      deadline_.accepted();
    }
    asio::co_spawn(executor_, watchFor(self), asio::detached);
    if (co_await handshake()) {
      if (refusing) {
        co_await refuseAtOnce();
      } else {
        co_await serve();
      }
    }
    finish();
  }

  // Past the connection cap: the answer goes out before the request is
  // read, then the connection lingers briefly so that the client sees it.
  asio::awaitable<void> refuseAtOnce() {
    co_await refuse(busyResponse("Too many connections"));
    core_->refusals->answered(this, Clock::now());
    co_await closeGracefully();
  }

  // The handshake's bytes count with the first request's, at its rate, for
  // the roster and the deadline alike; a refused client's, for the refusals.
  asio::awaitable<bool> handshake() {
    if constexpr (kSecure) {
      co_return co_await serverHandshake(stream_, [this](std::size_t bytes) {
        if (admission_ == Admission::refuse) return core_->refusals->handshakeReceived(this, bytes);
        core_->connections->handshakeReceived(this, bytes);
        deadline_.received(true, false, bytes);
      });
    }
    co_return true;
  }

  asio::awaitable<void> serve() {
    std::vector<char> buffer(kReadBufferBytes);
    for (;;) {
      // A stop that came while an answer was being written found the
      // connection busy and left it open: it ends here, between requests.
      if (stopping_ && !parser_.inMessage()) co_return;
      if (std::exchange(answered_, false)) {
        deadline_.answersWritten();
        report(parser_.inMessage() ? Standing::waiting : Standing::idle);
      }
      auto [error, size] = co_await readWhatIsThere(stream_, tcpSocket(stream_), asio::buffer(buffer));
      if (error) co_return;
      core_->connections->received(this, size, Clock::now());
      const Next next = co_await consume(std::string_view(buffer.data(), size));
      if (next == Next::upgraded) co_return;
      if (next == Next::close) {
        co_await closeGracefully();
        co_return;
      }
    }
  }

  asio::awaitable<Next> consume(std::string_view data) {
    while (!data.empty()) {
      const auto step = parser_.execute(data);
      const std::size_t used = std::min(step.consumed, data.size());
      data.remove_prefix(used);
      deadline_.received(parser_.inHead(), parser_.inMessage() && !parser_.inHead(), used);
      switch (step.outcome) {
        case RequestParser::Outcome::needMore:
          data = {};
          break;
        case RequestParser::Outcome::malformed:
          co_return co_await answerMalformed();
        case RequestParser::Outcome::complete: {
          ParsedRequest parsed = parser_.take();
          const Next next = parsed.webSocketRoute != nullptr ? co_await answerUpgrade(std::move(parsed), false)
                                                             : co_await answer(std::move(parsed));
          if (next != Next::keepReading) co_return next;
          if (output_.unsentBytes() >= kEarlyFlushBytes && !co_await flush()) co_return Next::close;
          break;
        }
        case RequestParser::Outcome::upgrade:
          co_return co_await answerUpgrade(parser_.take(), !data.empty());
      }
    }
    if (parser_.takeContinueRequest()) output_.appendInterim("HTTP/1.1 100 Continue\r\n\r\n");
    co_return co_await flush() ? Next::keepReading : Next::close;
  }

  asio::awaitable<Next> answer(ParsedRequest parsed) {
    const bool head = parsed.request.method == "HEAD";
    phase_ = Phase::handling;
    deadline_.handlerRuns();
    report(Standing::handling);
    const HTTPRoute* route = parsed.httpRoute;
    answerHold_.serving(route);
    parsed.request.answerRoom = &answerHold_;
    HTTPResponse response = co_await answerOf(*core_, parsed.request, route);
    phase_ = Phase::reading;
    deadline_.answered();
    const bool keepAlive = parsed.keepAlive && !parsed.upgrade && !stopping_;
    const ResponseFraming framing{keepAlive, head, parsed.http10};
    // A body the output does not keep (a HEAD's) is freed with the response.
    if (AnswerOutput::largeBodyBytes(response, framing) == 0) answerHold_.release();
    if (answerHold_.holding()) answerHold_.progress();
    output_.append(response, framing);
    answered_ = keepAlive;
    if (keepAlive) co_return Next::keepReading;
    co_await flush();
    co_return Next::close;
  }

  static asio::awaitable<UpgradeDecision> decide(const WebSocketRoute* route, HTTPRequest request) {
    co_return co_await route->shouldUpgrade(request);
  }

  asio::awaitable<Next> answerMalformed() {
    if (parser_.bodyTooLarge()) co_return co_await answerBodyOverLimit(parser_.take());
    const char* message = parser_.headerTooLarge() ? "Request header too large" : "Malformed HTTP request";
    co_return co_await refuse(badRequestResponse(message));
  }

  // A body declared longer than its route's limit is never read: the route
  // answers as it answers any body over its limit, and the connection
  // closes, since the body may still follow. An upgrade has no route to
  // answer for it.
  asio::awaitable<Next> answerBodyOverLimit(ParsedRequest parsed) {
    if (parsed.webSocketRoute != nullptr) co_return co_await refuse(tooLargeResponse(parsed.request.bodyLimit()));
    parsed.keepAlive = false;
    co_return co_await answer(std::move(parsed));
  }

  asio::awaitable<Next> refuse(HTTPResponse response) {
    output_.append(response, {false, false, false});
    co_await flush();
    co_return Next::close;
  }

  // A WebSocket upgrade: our checks (handshake, Origin, the route's own
  // decision) come first; a refused upgrade is answered as an ordinary
  // request; the connection never returns to HTTP afterwards.
  asio::awaitable<Next> answerUpgrade(ParsedRequest parsed, bool bytesFollow) {
    parsed.keepAlive = false;
    if (!co_await flush()) co_return Next::close;
    if (auto refusal = upgradeRefusal(core_->originPolicy, parsed, bytesFollow)) co_return co_await refuse(*refusal);
    if (parsed.webSocketRoute == nullptr) co_return co_await answer(std::move(parsed));

    // Held until the session has ended (or is evicted).
    auto sessionTicket = core_->sessions->admit(address_);
    if (!sessionTicket) co_return co_await refuse(busyResponse("Too many WebSocket sessions"));

    const WebSocketRoute& route = *parsed.webSocketRoute;
    phase_ = Phase::handling;
    deadline_.handlerRuns();
    auto decision = co_await asio::co_spawn(core_->control, decide(&route, parsed.request), asio::use_awaitable);
    phase_ = Phase::reading;
    deadline_.answered();
    if (!decision.accepted || stopping_) {
      parsed.webSocketRoute = nullptr;
      attachHttpRoute(*core_, parsed);
      co_return co_await answer(std::move(parsed));
    }

    phase_ = Phase::upgraded;
    deadline_.end();
    unreadInput_.forget();
    boost::system::error_code ignored;
    tcpSocket(stream_).non_blocking(false, ignored);
    auto session = std::make_shared<WebSocketSession<Stream>>(std::move(stream_), core_);
    session_ = session;
    core_->connections->upgraded(this, session.get());
    co_await session->run(std::move(parsed.request), std::move(decision.headers), route, std::move(sessionTicket));
    co_return Next::upgraded;
  }

  // Writes what the client takes, as it takes it: each write that makes
  // progress renews the deadline, so a slow client gets a large answer
  // whole while one that takes nothing is closed.
  asio::awaitable<bool> flush() {
    while (!output_.empty()) {
      auto [error, size] = co_await stream_.async_write_some(output_.unsent(), kTuple);
      if (error) {
        output_.clear();
        answerHold_.release();
        co_return false;
      }
      output_.consume(size);
      deadline_.wrote();
      // A write the socket took whole needs no report: the client keeps up.
      if (output_.empty()) {
        answerHold_.release();
      } else {
        answerHold_.progress();
      }
    }
    co_return !socketClosed_;
  }

  // Lingers a moment before the connection closes (see stopSendingAndDrain).
  asio::awaitable<void> closeGracefully() {
    if (socketClosed_) co_return;
    phase_ = Phase::closing;
    report(Standing::closing);
    deadline_.lingering(kLingerTime);
    co_await stopSendingAndDrain(tcpSocket(stream_));
  }

  // Ends a connection whose time is up (see ConnectionDeadline).
  asio::awaitable<void> watch() {
    const bool expired = co_await deadline_.expired();
    if (expired) closeSocket();
  }

  void report(Standing standing) { core_->connections->report(this, standing, Clock::now()); }

  void finish() {
    deadline_.end();
    closeSocket();
    output_.clear();
    registry_->remove(this);
    core_->connections->leave(this);
    core_->refusals->leave(this);
    ticket_.release();
    core_->memoryReturn->clientLeft();
  }

  void closeSocket() {
    if (socketClosed_ || phase_ == Phase::upgraded) return;
    socketClosed_ = true;
    boost::system::error_code ignored;
    // An answer cut short is reset, not closed: the kernel would otherwise
    // keep its unsent bytes (and the socket) for a client that takes nothing.
    if (!output_.empty()) tcpSocket(stream_).set_option(asio::socket_base::linger(true, 0), ignored);
    unreadInput_.closeWith([&] { tcpSocket(stream_).close(ignored); });
  }

  Stream stream_;
  asio::any_io_executor executor_;
  std::shared_ptr<const ServerCore> core_;
  std::shared_ptr<ConnectionRegistry> registry_;
  ConnectionBudget::Ticket ticket_;
  Admission admission_;
  ConnectionDeadline deadline_;
  RequestParser parser_;
  std::string address_;  // the client's
  UnreadInput unreadInput_;  // the roster's look at the socket
  AnswerOutput output_;
  bool answered_ = false;  // a kept-alive answer waits to be written; the next head is timed after it
  Phase phase_ = Phase::reading;
  bool stopping_ = false;
  bool socketClosed_ = false;
  AnswerHold answerHold_{*core_->connections, this};  // the large answer held, against the bound
  std::shared_ptr<WebSocketSession<Stream>> session_;
};

template <class Stream>
void startConnection(Stream stream, std::shared_ptr<const ServerCore> core,
                     std::shared_ptr<ConnectionRegistry> registry, ConnectionBudget::Ticket ticket,
                     Admission admission) {
  boost::system::error_code ignored;
  tcpSocket(stream).set_option(asio::ip::tcp::no_delay(true), ignored);
  std::make_shared<HTTPConnection<Stream>>(std::move(stream), std::move(core), std::move(registry), std::move(ticket),
                                           admission)
      ->start();
}

}  // namespace

void startPlainConnection(TCPSocket socket, std::shared_ptr<const ServerCore> core,
                          std::shared_ptr<ConnectionRegistry> registry, ConnectionBudget::Ticket ticket,
                          Admission admission) {
  startConnection(std::move(socket), std::move(core), std::move(registry), std::move(ticket), admission);
}

void startTlsConnection(TCPSocket socket, std::shared_ptr<asio::ssl::context> tls,
                        std::shared_ptr<const ServerCore> core, std::shared_ptr<ConnectionRegistry> registry,
                        ConnectionBudget::Ticket ticket, Admission admission) {
  startConnection(TLSStream(std::move(socket), *tls), std::move(core), std::move(registry), std::move(ticket),
                  admission);
}

}  // namespace zx4
