#pragma once
// The address a client connects from, as the server names it in audit lines
// and counts it against a client's share of the connections: an IPv4 client
// on an IPv6 socket is named by its IPv4 address.

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace zx4 {

// "unknown" when the socket no longer has a peer.
std::string peerAddress(const boost::asio::ip::tcp::socket& socket);

}  // namespace zx4
