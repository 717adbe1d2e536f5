#pragma once
// The server's side of a TLS handshake that tells, as OpenSSL reads them,
// how many of its client's bytes it has taken: a connection's first request
// is judged by its bytes since the accept, the handshake's among them, and
// the handshake takes them from the socket where nothing else sees them.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstddef>
#include <functional>

namespace zx4 {

using TLSStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The TCP socket of a plain stream, or under a TLS one.
inline boost::asio::ip::tcp::socket& tcpSocket(boost::asio::ip::tcp::socket& stream) { return stream; }
inline boost::asio::ip::tcp::socket& tcpSocket(TLSStream& stream) { return stream.next_layer(); }

// True once the handshake is done. `received` (when set) runs on the
// stream's executor, within the handshake, after each read.
boost::asio::awaitable<bool> serverHandshake(TLSStream& stream, std::function<void(std::size_t)> received);

}  // namespace zx4
