/*
 * Turns a socket's remote endpoint into text, without throwing when there is none.
 */
#include "server/transport/peer_address.hpp"

namespace zx4 {

std::string peerAddress(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  auto address = endpoint.address();
  // Unwrapped so that one client counts the same over an IPv4 or an IPv6 socket.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

}  // namespace zx4
