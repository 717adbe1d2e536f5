#pragma once
// Serving one accepted socket: HTTP/1.1 requests one after the other
// (keep-alive and pipelining), each answered by the router on the control
// strand, until the client closes, a request is malformed, the time limit
// passes, another client needs its place (see ConnectionRoster), or the
// connection is upgraded to a WebSocket.

#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace boost::asio::ssl {
class context;
}

#include "server/transport/connection_budget.hpp"

namespace zx4 {

struct ServerCore;
class ConnectionRegistry;

// Served as usual, or (past the connection cap) answered 503 at once and
// closed.
enum class Admission { serve, refuse };

// The socket must have been accepted onto a strand of its own. The ticket
// is the connection's place in the budget, given back when it ends.
void startPlainConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServerCore> core,
                          std::shared_ptr<ConnectionRegistry> registry, ConnectionBudget::Ticket ticket,
                          Admission admission);
void startTlsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> tls,
                        std::shared_ptr<const ServerCore> core, std::shared_ptr<ConnectionRegistry> registry,
                        ConnectionBudget::Ticket ticket, Admission admission);

}  // namespace zx4
