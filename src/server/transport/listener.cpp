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
// How long the loop rests when it cannot take another client, or accepting
// failed for want of descriptors or memory.
constexpr auto kFullPause = std::chrono::milliseconds(25);
constexpr auto kTroublePause = std::chrono::milliseconds(100);

// Running out of descriptors or memory passes; the loop waits and goes on.
bool isTransient(const boost::system::error_code& error) {
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
      return error.category() == boost::system::system_category();
    default:
      return false;
  }
}

}  // namespace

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
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw std::runtime_error("Cannot listen on " + address() + ": " + error.code().message());
  }
}

asio::awaitable<void> Listener::run() {
  auto& budget = *core_->budget;
  while (!stopping_) {
    if (!budget.anyRoom()) {
      noteTrouble(Trouble::full);
      co_await sleepFor(kFullPause);
      continue;
    }
    auto [error, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), kTuple);
    if (stopping_) break;
    if (error && isTransient(error)) {
      noteTrouble(Trouble::acceptFailed, error.message());
      co_await sleepFor(kTroublePause);
      continue;
    }
    if (error) throw std::runtime_error("Accepting on " + address() + " failed: " + error.message());
    if (budget.withinReserve(socket.native_handle())) {
      boost::system::error_code ignored;
      socket.close(ignored);
      noteTrouble(Trouble::reserveReached);
      co_await sleepFor(kTroublePause);
      continue;
    }
    admit(std::move(socket));
  }
}

void Listener::admit(asio::ip::tcp::socket socket) {
  auto& budget = *core_->budget;
  auto admission = Admission::serve;
  const std::string client = peerAddress(socket);
  auto ticket = core_->connections->admit(client, std::chrono::steady_clock::now());
  if (ticket) {
    trouble_ = Trouble::none;
  } else {
    noteRefusal(client);
    admission = Admission::refuse;
    ticket = budget.tryTake(ConnectionBudget::Kind::refusal);
  }
  if (!ticket) return;  // the socket closes as it goes
  if (tls_) {
    startTlsConnection(std::move(socket), tls_, core_, connections_, std::move(ticket), admission);
  } else {
    startPlainConnection(std::move(socket), core_, connections_, std::move(ticket), admission);
  }
}

// An address past its share is logged when it is not the one logged last,
// so that one address retrying does not flood the log.
void Listener::noteRefusal(const std::string& client) {
  if (!core_->budget->holdsItsShare(client)) return noteTrouble(Trouble::full);
  if (lastFullAddress_ == client) return;
  lastFullAddress_ = client;
  Log::server().warning("Client address limit reached: its further connections are answered 503",
                        {{"address", address()}, {"client", client},
                         {"connectionsPerAddress", core_->budget->perAddressCap()}});
}

void Listener::noteTrouble(Trouble trouble, const std::string& detail) {
  if (trouble_ == trouble) return;
  trouble_ = trouble;
  switch (trouble) {
    case Trouble::none:
      return;
    case Trouble::acceptFailed:
      Log::server().warning("Accept failed", {{"address", address()}, {"error", detail}});
      return;
    case Trouble::reserveReached:
      Log::server().warning("Client refused: the remaining descriptors are kept for recording",
                            {{"address", address()}});
      return;
    case Trouble::full:
      Log::server().warning("Client limit reached: further clients are answered 503",
                            {{"address", address()}, {"connections", core_->budget->connectionCap()}});
      return;
  }
}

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
  for (const auto& listener : listeners) co_await listener->connectionsEnded();
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace zx4
