/*
 * Accepts clients on one listening socket, decides whether each is served, answered 503 or closed
 * at once, and winds a group of listeners down together. open() must have bound the socket before
 * run() accepts from it; admit() then draws on the budgets in core_ and hands socket and ticket to
 * the connection. In runListenerGroup the end of one run, failed or not, stops the whole group,
 * and the group returns only after the connections of its listeners have ended.
 */
#include "server/transport/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "server/transport/awaitable_tuple.hpp"
#include "server/transport/connection_registry.hpp"
#include "server/transport/http_connection.hpp"
#include "server/transport/peer_address.hpp"
#include "server/transport/server_core.hpp"

namespace zx4 {
namespace {

constexpr int kBacklog = 256;
// How long the loop rests when accepting failed for want of descriptors or
// memory, or a client would have eaten into the reserve.
constexpr auto kTroublePause = std::chrono::milliseconds(100);

// Running out of descriptors or memory passes, and the loop rests meanwhile;
// a client gone before it was accepted only ends its own accept.
enum class AcceptError { fatal, outOfResources, clientGone };

// The numbers are errno values only in the system category. A cancelled accept would count as
// fatal here, which is why run() looks at stopping_ before the error.
AcceptError kindOf(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return AcceptError::fatal;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptError::outOfResources;
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
      return AcceptError::clientGone;
    default:
      return AcceptError::fatal;
  }
}

}  // namespace

// strand_ must be declared before acceptor_, since members are initialised in declaration order
// and the acceptor is built on it. A null `tls` makes the listener serve plain HTTP.
Listener::Listener(asio::io_context& io, std::string host, unsigned short port, std::shared_ptr<const ServerCore> core,
                   std::shared_ptr<asio::ssl::context> tls)
    : io_(io),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      host_(std::move(host)),
      port_(port),
      core_(std::move(core)),
      tls_(std::move(tls)),
      connections_(std::make_shared<ConnectionRegistry>()) {}

Listener::~Listener() = default;

void Listener::open() {
  try {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host_), port_);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(kBacklog);
    boundPort_ = acceptor_.local_endpoint().port();
  } catch (const boost::system::system_error& error) {
    // Closing through an error code cannot throw, so the first failure is the one reported. A host
    // that is not a literal address also ends up here, as make_address looks up no names.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw std::runtime_error("Cannot listen on " + address() + ": " + error.code().message());
  }
}

asio::awaitable<void> Listener::run() {
  auto& budget = *core_->budget;
  while (!stopping_) {
    auto [error, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), kTuple);
    // Comes before the error test because stop() closes the acceptor, which ends the pending
    // accept with an error that is no failure.
    if (stopping_) break;
    if (error) {
      const auto kind = kindOf(error);
      if (kind == AcceptError::fatal) {
        throw std::runtime_error("Accepting on " + address() + " failed: " + error.message());
      }
      if (kind == AcceptError::clientGone) continue;
      noteTurnedAway(Trouble::acceptFailed, error.message());
      // The shortage would likely make the next accept fail at once as well, and the loop would
      // spin without this rest.
      co_await sleepFor(kTroublePause);
      continue;
    }
    if (budget.withinReserve(socket.native_handle())) {
      boost::system::error_code ignored;
      // Closed before the rest, so that the descriptor is not held during it.
      socket.close(ignored);
      noteTurnedAway(Trouble::reserveReached);
      co_await sleepFor(kTroublePause);
      continue;
    }
    admit(std::move(socket));
  }
}

// A client gets a connection ticket if there is one, else a refusal ticket that covers a 503
// answer, else nothing. The ticket moves on with the socket, so its place stays taken until that
// connection ends.
void Listener::admit(asio::ip::tcp::socket socket) {
  const auto now = std::chrono::steady_clock::now();
  const std::string client = peerAddress(socket);
  auto admission = Admission::serve;
  auto ticket = core_->connections->admit(client, now);
  if (!ticket) {
    admission = Admission::refuse;
    ticket = core_->refusals->admit(now);
    if (!ticket) return noteTurnedAway(Trouble::closedAtOnce);  // the socket closes as it goes
    // At the cap every client is turned away, whatever its address holds.
    const auto& budget = *core_->budget;
    const bool full = budget.count(ConnectionBudget::Kind::connection) >= budget.connectionCap();
    noteTurnedAway(full ? Trouble::full : Trouble::addressShare, client);
  }
  if (tls_) {
    startTlsConnection(std::move(socket), tls_, core_, connections_, std::move(ticket), admission);
  } else {
    startPlainConnection(std::move(socket), core_, connections_, std::move(ticket), admission);
  }
}

// `detail` is the error text for acceptFailed and the client's address for addressShare; the other
// cases ignore it. When turnedAway_ gives no count, nothing is logged.
void Listener::noteTurnedAway(Trouble trouble, const std::string& detail) {
  const auto count = turnedAway_.turnedAway(trouble, std::chrono::steady_clock::now());
  if (!count) return;
  auto& log = Log::server();
  switch (trouble) {
    case Trouble::acceptFailed:
      return log.warning("Accept failed", {{"address", address()}, {"error", detail}, {"failures", *count}});
    case Trouble::reserveReached:
      return log.warning("Client refused: the remaining descriptors are kept for recording",
                         {{"address", address()}, {"turnedAway", *count}});
    case Trouble::full:
      return log.warning("Client limit reached: further clients are answered 503",
                         {{"address", address()}, {"connections", core_->budget->connectionCap()},
                          {"turnedAway", *count}});
    case Trouble::addressShare:
      return log.warning("Client address limit reached: its further connections are answered 503",
                         {{"address", address()}, {"client", detail},
                          {"connectionsPerAddress", core_->budget->perAddressCap()}, {"turnedAway", *count}});
    case Trouble::closedAtOnce:
      return log.warning("Refusal limit reached: further clients are closed unanswered",
                         {{"address", address()}, {"refusals", core_->budget->refusalCap()}, {"turnedAway", *count}});
  }
}

// Only posts the work, so it may return before anything is closed. The handler keeps the listener
// alive, which requires a shared_ptr to own it. Repeated calls are normal: runListenerGroup stops
// every listener each time one run ends.
void Listener::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopping_ = true;
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->connections_->stopAll();
  });
}

// Connections and sessions hold sockets and timers of the io context and
// handlers on the control strand; none may outlive the run, or it would be
// destroyed after the context it belongs to.
asio::awaitable<void> Listener::connectionsEnded() {
  struct DrainState {
    explicit DrainState(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool ended = false;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<DrainState>(executor);
  connections_->whenEmpty([state, executor] {
    asio::post(executor, [state] {
      state->ended = true;
      state->timer.cancel();
    });
  });
  // The timer is a signal: set never to expire, and cancelled to wake the wait. A cancel that
  // comes before the wait wakes nothing, so the flag decides.
  while (!state->ended) {
    state->timer.expires_at(std::chrono::steady_clock::time_point::max());
    co_await state->timer.async_wait(kTuple);
  }
}

asio::awaitable<void> runListenerGroup(std::vector<std::shared_ptr<Listener>> listeners,
                                       std::function<void()> started) {
  struct GroupState {
    explicit GroupState(const asio::any_io_executor& executor) : done(executor) {}
    std::size_t running = 0;
    std::exception_ptr failure;
    asio::steady_timer done;
  };
  const auto control = co_await asio::this_coro::executor;
  auto state = std::make_shared<GroupState>(control);
  state->running = listeners.size();
  for (const auto& listener : listeners) {
    asio::co_spawn(listener->executor(), listener->run(), [state, control, listeners](std::exception_ptr failure) {
      // Posting to `control` keeps the count and the failure on one executor, though the runs end
      // on others. With two listeners, if the first fails, its error is kept, both are stopped and
      // the count falls to 1; the end of the second brings it to 0 and wakes the wait below.
      asio::post(control, [state, listeners, failure] {
        if (failure && !state->failure) state->failure = failure;
        for (const auto& other : listeners) other->stop();
        if (--state->running == 0) state->done.cancel();
      });
    });
  }
  if (started) started();
  while (state->running > 0) {
    state->done.expires_at(std::chrono::steady_clock::time_point::max());
    co_await state->done.async_wait(kTuple);
  }
  // The failure is rethrown only after this, so the connections are gone even when a listener
  // failed.
  for (const auto& listener : listeners) co_await listener->connectionsEnded();
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace zx4
