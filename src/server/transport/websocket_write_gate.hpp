#pragma once
// The layer under Beast's WebSocket stream that lets the session write
// several messages in one socket write while Beast still writes its own
// control frames (pongs to the client's pings, its idle pings, the close
// answer) on the same socket.
//
// Every write through the gate, Beast's frames and the session's gathered
// messages alike, goes out whole before the next one starts: a write that
// finds another under way (or already waiting) waits its turn, so frames
// never interleave on the wire, and a pong Beast queues while messages are
// streaming goes out between two writes, never starved. Beast writes each
// frame with one call (unmasked, unfragmented, uncompressed), and the gate
// completes a call only when all of its bytes are written, so one of
// Beast's frames is one turn. The session may start a write of its own with
// writeNow() when nothing else is under way or waiting, and hands what the
// socket did not take to writeRest() straight away, so that write too goes
// out whole. Used on the connection's strand only.

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zx4 {

template <class Stream>
class WebSocketWriteGate {
 public:
  using executor_type = typename Stream::executor_type;
  using next_layer_type = Stream;

  explicit WebSocketWriteGate(Stream stream) : stream_(std::move(stream)), turn_(stream_.get_executor()) {
    turn_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  Stream& next_layer() noexcept { return stream_; }
  const Stream& next_layer() const noexcept { return stream_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Writes what the socket takes of `buffers` at once, without waiting,
  // when no write is under way or waiting; answers the bytes written. A
  // message that leaves this way costs one system call and no handler; the
  // rest, if any, is the caller's to write with async_write_some(). Only a
  // plain socket can be written around its stream this way: over TLS, and
  // on any error (the asynchronous write meets it again and reports it),
  // the answer is 0.
  std::size_t writeNow(std::span<const boost::asio::const_buffer> buffers) {
    if constexpr (!std::is_same_v<Stream, boost::asio::ip::tcp::socket>) {
      return 0;
    } else {
      if (busy_ || waiting_ > 0 || buffers.size() > kMaxWriteNowBuffers) return 0;
      std::array<iovec, kMaxWriteNowBuffers> pieces{};
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        pieces[i] = iovec{const_cast<void*>(buffers[i].data()), buffers[i].size()};
      }
      msghdr message{};
      message.msg_iov = pieces.data();
      message.msg_iovlen = buffers.size();
      const ssize_t written = ::sendmsg(stream_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      return written > 0 ? static_cast<std::size_t>(written) : 0;
    }
  }

  // Beast's writes: all of `buffers` in its turn; completes with the bytes
  // written. Its handshake answer goes out without the Server field Beast
  // always adds (no other answer of ours names the server), and its answer
  // to the client's close frame is replaced by the one answerCloseWith()
  // asked for, if any.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (!handshakeWritten_) {
      handshakeWritten_ = true;
      handshakeAnswer_.resize(boost::asio::buffer_size(buffers));
      boost::asio::buffer_copy(boost::asio::buffer(handshakeAnswer_), buffers);
      const std::size_t size = handshakeAnswer_.size();
      handshakeAnswer_ = withoutServerField(std::move(handshakeAnswer_));
      return writeInTurn(boost::asio::buffer(handshakeAnswer_), size, std::forward<Token>(token));
    }
    if (closeAnswerAsked_ && startsCloseFrame(buffers)) {
      const std::size_t size = boost::asio::buffer_size(buffers);
      const boost::asio::const_buffer answer(closeAnswer_.data(), closeAnswer_.size());
      closeAnswerAsked_ = false;
      return writeInTurn(answer, size, std::forward<Token>(token));
    }
    return writeInTurn(buffers, boost::asio::buffer_size(buffers), std::forward<Token>(token));
  }

  // The session's own writes (the rest of what writeNow() left): all of
  // `buffers` in its turn.
  template <class Buffers, class Token>
  auto writeRest(const Buffers& buffers, Token&& token) {
    return writeInTurn(buffers, boost::asio::buffer_size(buffers), std::forward<Token>(token));
  }

  // The next close frame Beast writes (its answer to the client's close)
  // carries `code` and no reason instead: Beast echoes codes that are not
  // valid on the wire.
  void answerCloseWith(std::uint16_t code) {
    closeAnswer_ = {0x88, 0x02, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xFF)};
    closeAnswerAsked_ = true;
  }

 private:
  // The header without its Server line; anything else unchanged.
  static std::string withoutServerField(std::string header) {
    const std::size_t end = header.find("\r\n\r\n");
    for (std::size_t line = header.find("\r\n"); line != std::string::npos && line < end;
         line = header.find("\r\n", line + 2)) {
      if (header.size() - line >= 9 && boost::beast::iequals(std::string_view(header).substr(line + 2, 7), "Server:")) {
        header.erase(line, header.find("\r\n", line + 2) - line);
        break;
      }
    }
    return header;
  }

  template <class Buffers, class Token>
  auto writeInTurn(const Buffers& buffers, std::size_t reported, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        InTurn<Buffers>{this, buffers, reported}, token, stream_);
  }

  template <class Buffers>
  static bool startsCloseFrame(const Buffers& buffers) {
    unsigned char first = 0;
    return boost::asio::buffer_copy(boost::asio::buffer(&first, 1), buffers) == 1 && first == 0x88;
  }

  template <class Buffers>
  struct InTurn {
    enum class Step { start, woken, written };
    WebSocketWriteGate* gate;
    Buffers buffers;
    std::size_t reported;  // what the caller is told was written, when all of it was
    Step step = Step::start;

    template <class Self>
    void operator()(Self& self, boost::system::error_code error = {}, std::size_t written = 0) {
      if (step == Step::written) return finish(self, error, written);
      if (step == Step::woken) --gate->waiting_;
      // A new write queues behind the ones already waiting.
      if (gate->busy_ || (step == Step::start && gate->waiting_ > 0)) {
        ++gate->waiting_;
        step = Step::woken;
        gate->turn_.async_wait(std::move(self));
        return;
      }
      gate->busy_ = true;
      step = Step::written;
      boost::asio::async_write(gate->stream_, buffers, std::move(self));
    }

    template <class Self>
    void finish(Self& self, boost::system::error_code error, std::size_t written) {
      gate->busy_ = false;
      if (gate->waiting_ > 0) gate->turn_.cancel();
      self.complete(error, error ? written : reported);
    }
  };

  static constexpr std::size_t kMaxWriteNowBuffers = 16;

  Stream stream_;
  boost::asio::steady_timer turn_;  // waiters sleep on it; cancelled when a turn ends
  bool busy_ = false;
  int waiting_ = 0;
  std::array<unsigned char, 4> closeAnswer_{};
  bool closeAnswerAsked_ = false;
  bool handshakeWritten_ = false;
  std::string handshakeAnswer_;
};

// Beast closes the connection through the layer below the gate.
template <class Stream, class Handler>
void async_teardown(boost::beast::role_type role, WebSocketWriteGate<Stream>& gate, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

template <class Stream>
void teardown(boost::beast::role_type role, WebSocketWriteGate<Stream>& gate, boost::system::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, gate.next_layer(), error);
}

}  // namespace zx4
