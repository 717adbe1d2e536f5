#pragma once
// What a client has sent that its connection has not read yet. A
// connection takes what its socket holds in the step that counts it
// (readWhatIsThere): an asynchronous read may take the bytes from the
// socket long before its handler runs on a busy thread, and in between they
// would count nowhere. So every byte is, at any moment, either counted or
// still in the socket, where another thread (the roster's) sees it
// (UnreadInput), and sees whether a request's head has come whole.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <mutex>
#include <tuple>

#include "server/transport/awaitable_tuple.hpp"
#include "server/transport/connection_roster.hpp"

namespace zx4 {

// Reads what `stream` holds, waiting for `socket` (the stream's own, or the
// one under its TLS) only while it holds nothing; the socket is in
// non-blocking mode. The wait peeks at a byte rather than waiting to read:
// the reactor's notices are edge-triggered, and a wait queued just after
// another io thread took the notice would sleep until the next bytes, where
// a read (even one that only peeks) looks first. Over TLS a read that has
// to write (an alert refusing a renegotiation) writes what the socket
// takes: a client that leaves our last answer unread then loses its
// connection.
template <typename Stream>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readWhatIsThere(
    Stream& stream, boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer) {
  for (;;) {
    boost::system::error_code error;
    const std::size_t size = stream.read_some(buffer, error);
    if (error != boost::asio::error::would_block) co_return std::tuple{error, size};
    char next = 0;
    auto [waitError, peeked] = co_await socket.async_receive(boost::asio::buffer(&next, 1),
                                                             boost::asio::socket_base::message_peek, kTuple);
    if (waitError) co_return std::tuple{waitError, std::size_t{0}};
  }
}

// Stops sending, then reads and drops what the client still sends until it
// closes (or the socket is closed): after our last answer, so that closing
// does not reset the connection before the client has read it.
boost::asio::awaitable<void> stopSendingAndDrain(boost::asio::ip::tcp::socket& socket);

// Looks, from any thread, at the bytes waiting in a socket its owner may
// close meanwhile: the owner closes it through closeWith(), under the same
// lock as the look, so that a look never finds its number reused. A look
// copies what waits, as much as a request head may hold at most; over TLS
// the bytes are sealed, and never show a head's end.
class UnreadInput {
 public:
  explicit UnreadInput(int descriptor) : descriptor_(descriptor) {}
  UnreadInput(const UnreadInput&) = delete;
  UnreadInput& operator=(const UnreadInput&) = delete;

  // What waits unread in the socket (nothing once it is closed or
  // forgotten).
  WaitingInput look() const;
  template <typename Close>
  void closeWith(Close&& close) {
    std::lock_guard lock(mutex_);
    descriptor_ = -1;
    close();
  }
  // The socket is no longer the owner's to look at (it went elsewhere).
  void forget();

 private:
  mutable std::mutex mutex_;
  int descriptor_;
};

}  // namespace zx4
