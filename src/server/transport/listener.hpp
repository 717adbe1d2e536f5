#pragma once
// One listening socket (backlog 256, address reuse) and its accept loop on
// the io threads. Each accepted socket gets a strand of its own and is
// served as plain HTTP or, with a TLS context, as HTTPS, within the
// server's connection budget: past its client address's share, or past the
// connection cap when no connection may make room for it (see
// ConnectionRoster), it is answered 503, and past the refusal places when
// no refusal may make room for it (see RefusalRoster), or when it would eat
// into the descriptor reserve, it is closed at once. The loop accepts
// whatever comes, so that no client waits in the listen backlog while
// others flood it: a client closed at once may try again at once, one left
// in the backlog waits seconds for its connection to be retried. It pauses
// only when accepting fails for want of descriptors or memory, or the
// reserve is reached.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/transport/turn_away_log.hpp"

namespace boost::asio::ssl {
class context;
}

namespace zx4 {

namespace asio = boost::asio;
struct ServerCore;
class ConnectionRegistry;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::string host, unsigned short port, std::shared_ptr<const ServerCore> core,
           std::shared_ptr<asio::ssl::context> tls = nullptr);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens; throws std::system_error naming the address when it
  // cannot.
  void open();
  // The bound port (the given one, or the one chosen for port 0).
  unsigned short port() const { return boundPort_; }
  std::string address() const { return host_ + ":" + std::to_string(port_); }

  // Accepts until stop(); throws when accepting fails for good. Runs on the
  // listener's own strand.
  asio::awaitable<void> run();
  // Stops accepting and asks the open connections to wind down. Any thread.
  void stop();
  // Returns once stop() has run and every connection it served (WebSocket
  // sessions and their handlers included) has ended.
  asio::awaitable<void> connectionsEnded();

  asio::strand<asio::io_context::executor_type>& executor() { return strand_; }

 private:
  using Trouble = TurnAwayLog::Trouble;

  void admit(asio::ip::tcp::socket socket);
  // A client turned away, logged as TurnAwayLog says; `detail` names the
  // error or the client.
  void noteTurnedAway(Trouble trouble, const std::string& detail = {});

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::string host_;
  unsigned short port_;
  unsigned short boundPort_ = 0;
  std::shared_ptr<const ServerCore> core_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<ConnectionRegistry> connections_;
  bool stopping_ = false;  // on strand_
  TurnAwayLog turnedAway_;  // on strand_
};

// Runs the listeners together until one of them ends or fails, then stops
// the others and waits for them and for their connections; rethrows the
// first failure. Await it on the control strand. `started` runs once
// everything the group needs exists and the listeners run, so that what it
// announces cannot fail afterwards for want of a resource.
asio::awaitable<void> runListenerGroup(std::vector<std::shared_ptr<Listener>> listeners,
                                       std::function<void()> started = {});

}  // namespace zx4
