/*
 * Peeks at what a socket holds without taking it, and winds down a connection by closing its
 * sending side and draining the rest.
 */
#include "server/transport/socket_input.hpp"

#include <sys/socket.h>

#include <string_view>
#include <vector>

namespace zx4 {
namespace {

// A request head's most (ServerLimits' default): past it, what waits is no
// head the server would take.
constexpr std::size_t kLookBytes = 32 * 1024;

}  // namespace

WaitingInput UnreadInput::look() const {
  // Allocated before the lock, to hold it only for the peek.
  std::vector<char> waiting(kLookBytes);
  std::lock_guard lock(mutex_);
  if (descriptor_ < 0) return {};
  // Peeking leaves the bytes for the connection's own read; not waiting keeps a silent client from
  // holding the lock, and so the owner's close.
  const ssize_t size = ::recv(descriptor_, waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
  if (size <= 0) return {};
  const std::string_view bytes(waiting.data(), static_cast<std::size_t>(size));
  return {bytes.size(), bytes.find("\r\n\r\n") != std::string_view::npos};
}

boost::asio::awaitable<void> stopSendingAndDrain(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  std::vector<char> discard(4096);
  for (;;) {
    // The client's close arrives as an end-of-file error, which ends the loop.
    auto [error, size] = co_await socket.async_read_some(boost::asio::buffer(discard), kTuple);
    if (error) co_return;
  }
}

void UnreadInput::forget() {
  std::lock_guard lock(mutex_);
  descriptor_ = -1;
}

}  // namespace zx4
