#pragma once
// One upgraded connection, framed by Beast. Internal to the transport: it
// includes Beast, so only the connection's source file includes it.
//
// Everything here runs on the connection's strand except send() and close(),
// which post to it (or, inside an offer batch, hand the message to the
// batch). One writer drains a queue bounded in messages and in bytes, all
// the messages queued at the time in one socket write, so
// the route handler on the control strand never waits for the socket; a
// client whose queue overflows is dropped by closing its socket, and what it
// had queued is freed at once, unless its route keeps only the newest
// messages (then the oldest give way and are counted). Queued payloads are
// shared: a broadcast costs each client a pointer, not a copy. The handler's receive()
// is the only reader until the handler returns; then the session sends the
// close frame (1000 unless the handler closed with its own code), waits for
// the client's answer within the close timeout, and closes the socket.

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/container/static_vector.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "server/transport/pong_watch.hpp"
#include "server/transport/server_core.hpp"
#include "server/transport/websocket_gathered_write.hpp"
#include "server/transport/websocket_setup.hpp"
#include "server/transport/websocket_write_gate.hpp"
#include "server/websocket_connection.hpp"
#include "server/websocket_offer_batch.hpp"
#include "server/websocket_router.hpp"
#include "server/websocket_send_queue.hpp"

namespace zx4 {

template <class Stream>
class WebSocketSession final : public WebSocketConnection,
                               public SessionRoster::Member,
                               public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream stream, std::shared_ptr<const ServerCore> core)
      : ws_(std::move(stream)),
        core_(std::move(core)),
        ioExecutor_(plainExecutor(ws_.get_executor())),
        signal_(ws_.get_executor()),
        drainTimer_(ws_.get_executor()),
        queue_({}, core_->limits.webSocketSendQueueLimit, core_->limits.webSocketSendQueueBytes),
        pongs_(core_->limits.webSocketStallLimit / 2) {}

  // Answers the handshake, runs the route's handler until it returns, then
  // closes. `place` is the session's place under the session cap, held in
  // the roster while the session lasts. Runs on the connection's strand.
  asio::awaitable<void> run(HTTPRequest request, HTTPHeaders extraHeaders, const WebSocketRoute& route,
                            ConnectionBudget::Ticket place) {
    queue_ = WebSocketSendQueue(route.sendPolicy, core_->limits.webSocketSendQueueLimit,
                                core_->limits.webSocketSendQueueBytes);
    configureWebSocket(ws_, core_->limits, std::move(extraHeaders), route.sendPolicy,
                       [this](std::string_view payload) { pongs_.pongReceived(payload); });
    const auto handshake = handshakeRequest(request);
    auto [acceptError] = co_await ws_.async_accept(handshake, asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return;
    core_->sessions->enrol(this->shared_from_this(), std::move(place));
    asio::co_spawn(ws_.get_executor(), watchDrainFor(this->shared_from_this()), asio::detached);
    startHandler(route, std::move(request));
    co_await writeUntilClosed();
    co_await waitForHandler();
    co_await drainUntilClosed();
    closeSocket();
    core_->sessions->leave(this);
  }

  // The server is going away.
  void stop() { close(1001, ""); }

  // A newcomer took this session's place.
  void evict() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->drop("evicted for a newcomer"); });
  }

  asio::awaitable<std::optional<WebSocketMessage>> receive() override {
    co_return co_await asio::co_spawn(ws_.get_executor(), readFor(this->shared_from_this()), asio::use_awaitable);
  }

  void send(WebSocketMessage message) override {
    if (!offer(std::move(message))) throw WebSocketSendError::closed();
  }

  bool offer(WebSocketMessage message) override {
    if (closing_.load(std::memory_order_acquire)) return false;
    WebSocketOfferBatch* batch = WebSocketOfferBatch::current();
    if (batch != nullptr && batch->add(ioExecutor_, this->shared_from_this(), &deliverHere, std::move(message))) {
      return true;
    }
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), message = std::move(message)]() mutable {
      self->enqueue(std::move(message));
    });
    return true;
  }

  std::uint64_t droppedMessages() const override { return dropped_.load(std::memory_order_relaxed); }

  void close(std::uint16_t code, std::string reason) override {
    if (closing_.exchange(true, std::memory_order_acq_rel)) return;
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)]() mutable {
      self->queueClose(code, std::move(reason));
    });
  }

 private:
  // Offers gathered in a batch are delivered on an io thread, not through
  // the connection's strand, so that one post serves many connections.
  static asio::any_io_executor plainExecutor(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
      return strand->get_inner_executor();
    }
    return executor;
  }

  // On an io thread: enters the connection's strand in place when no other
  // thread holds it. The messages a batch holds for this connection are
  // queued together, so that they leave in one write.
  static void deliverHere(void* target, std::span<WebSocketMessage> messages) {
    auto* session = static_cast<WebSocketSession*>(target);
    while (!messages.empty()) {
      Delivery delivery;
      const std::size_t count = std::min(messages.size(), delivery.capacity());
      for (std::size_t i = 0; i < count; ++i) delivery.push_back(std::move(messages[i]));
      messages = messages.subspan(count);
      asio::dispatch(session->ws_.get_executor(),
                     [self = session->shared_from_this(), delivery = std::move(delivery)]() mutable {
                       for (auto& message : delivery) {
                         if (!self->queueMessage(std::move(message))) return;
                       }
                       self->pump();
                     });
    }
  }
  using Delivery = boost::container::static_vector<WebSocketMessage, WebSocketGatheredWrite::kMaxMessages>;

  void startHandler(const WebSocketRoute& route, HTTPRequest request) {
    auto self = this->shared_from_this();
    asio::co_spawn(core_->control, runHandler(self, &route, std::move(request)), [self](std::exception_ptr failure) {
      logTaskFailure("WebSocket handler")(failure);
      asio::post(self->ws_.get_executor(), [self] {
        self->handlerDone_ = true;
        self->signal_.cancel();
        self->pump();
      });
    });
  }

  static asio::awaitable<void> runHandler(std::shared_ptr<WebSocketSession> self, const WebSocketRoute* route,
                                          HTTPRequest request) {
    co_await route->handler(self, request);
  }

  // g++ 12 destroys the captures of a lambda that is a temporary inside a
  // co_await expression twice, so work handed to another executor is always
  // a coroutine with by-value parameters.
  static asio::awaitable<std::optional<WebSocketMessage>> readFor(std::shared_ptr<WebSocketSession> self) {
    co_return co_await self->readOne();
  }

  asio::awaitable<std::optional<WebSocketMessage>> readOne() {
    if (readEnded_ || socketClosed_) co_return std::nullopt;
    boost::beast::flat_buffer buffer;
    reading_ = true;
    auto [error, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    reading_ = false;
    if (error) {
      readEnded_ = true;
      co_return std::nullopt;
    }
    const auto kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
    co_return WebSocketMessage{kind, std::make_shared<const std::string>(boost::beast::buffers_to_string(buffer.data()))};
  }

  void enqueue(WebSocketMessage message) {
    if (queueMessage(std::move(message))) pump();
  }

  // False when the client is gone or was dropped just now.
  bool queueMessage(WebSocketMessage message) {
    if (closeQueued_ || socketClosed_) return false;
    const std::size_t queuedMessages = queue_.size();
    const std::size_t queuedBytes = queue_.bytes();
    const auto offer = queue_.push(std::move(message));
    if (offer == WebSocketSendQueue::Offer::replacedOldest) dropped_.fetch_add(1, std::memory_order_relaxed);
    if (offer == WebSocketSendQueue::Offer::overflow) {
      drop("send queue full", {{"queuedMessages", queuedMessages}, {"queuedBytes", queuedBytes}});
      return false;
    }
    return true;
  }

  // A reset, not a close: a client that does not read would otherwise keep
  // the unsent bytes (and the socket) alive in the kernel for as long as it
  // stays connected.
  void drop(const char* why, const LogMetadata& fields = {}) {
    if (socketClosed_) return;
    Log::server().debug(std::string("WebSocket client dropped: ") + why, fields);
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).set_option(asio::socket_base::linger(true, 0), ignored);
    closeSocket();
  }

  static asio::awaitable<void> watchDrainFor(std::shared_ptr<WebSocketSession> self) { co_await self->watchDrain(); }

  // The drain watch (websocket_session_drain.hpp): judges the client by
  // what the server itself still holds for it, its unanswered ping
  // included.
  asio::awaitable<void> watchDrain();
  std::optional<std::chrono::steady_clock::time_point> oldestWaiting(
      std::chrono::steady_clock::time_point now, std::optional<std::chrono::steady_clock::time_point> unsentSince) const;
  void pingWhenDue(std::chrono::steady_clock::time_point now);

  void queueClose(std::uint16_t code, std::string reason) {
    closing_.store(true, std::memory_order_release);
    if (closeQueued_ || socketClosed_) return;
    closeQueued_ = true;
    queue_.pushClose(code, std::move(reason));
    pump();
  }

  asio::awaitable<void> waitForSignal(std::chrono::steady_clock::time_point until) {
    signal_.expires_at(until);
    co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // The writer is a chain of completions, not a loop that sleeps: a message
  // queued while the socket is idle is written at once on the thread that
  // queued it, with no timer or wake-up in between.
  asio::awaitable<void> writeUntilClosed() {
    writerStarted_ = true;
    pump();
    while (!writerDone_) co_await waitForSignal(std::chrono::steady_clock::time_point::max());
  }

  // Writes what is queued unless a write is under way: the queued messages
  // (up to the gathered write's room) in one write past Beast, or the close
  // frame through Beast. Each write's completion calls it again. Once the
  // handler is done and the queue is empty, the close frame follows.
  void pump() {
    if (!writerStarted_ || writing_ || writerDone_) return;
    if (socketClosed_) return endWriting();
    if (queue_.empty()) {
      if (handlerDone_) queueClose(1000, "");
      return;
    }
    if (queue_.messageNext()) return writeMessages();
    WebSocketSendQueue::Item item = queue_.pop();
    writeQueuedAt_ = item.queuedAt;
    writing_ = true;
    namespace websocket = boost::beast::websocket;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(item.closeCode), item.closeReason),
                    [self = this->shared_from_this()](boost::system::error_code error) {
                      self->writing_ = false;
                      self->closeSent_ = !error;
                      self->endWriting();
                    });
  }

  // Once Beast has seen the client's close frame (it answers it itself), no
  // message may follow; a write Beast would refuse ends the writer the same
  // way. What the socket takes at once is written on the spot (a listener
  // that keeps up costs one system call a write); the rest waits for the
  // socket in an asynchronous write.
  void writeMessages() {
    if (!ws_.is_open()) return endWriting();
    while (queue_.messageNext()) {
      writeQueuedAt_ = *queue_.oldestQueuedAt();
      while (queue_.messageNext() && !gathered_.full()) gathered_.add(std::move(*queue_.pop().message));
      const std::size_t written = ws_.next_layer().writeNow(gathered_.buffers());
      if (written < gathered_.bytes()) {
        gathered_.consume(written);
        writing_ = true;
        ws_.next_layer().writeRest(gathered_.buffers(), WriteDone{this->shared_from_this()});
        return;
      }
      gathered_.clear();
    }
    pump();
  }

  // The completion of one write, which goes on with the next.
  struct WriteDone {
    std::shared_ptr<WebSocketSession> self;

    void operator()(boost::system::error_code error, std::size_t) const {
      self->writing_ = false;
      self->gathered_.clear();
      if (error) return self->endWriting();
      self->pump();
    }
    // The writes of one connection are one chain: a write the socket takes
    // at once completes on the thread that made it, instead of waking
    // another io thread for every message.
    friend bool asio_handler_is_continuation(WriteDone*) { return true; }
  };

  void endWriting() {
    if (writerDone_) return;
    writerDone_ = true;
    closing_.store(true, std::memory_order_release);
    if (!closeSent_) closeSocket();
    signal_.cancel();
  }

  // A handler that no longer reads cannot see the client's close answer;
  // after the close timeout its socket is closed so that it ends.
  asio::awaitable<void> waitForHandler() {
    while (!handlerDone_) {
      const auto until = socketClosed_ ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() + core_->limits.webSocketCloseTimeout;
      signal_.expires_at(until);
      auto [error] = co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!error && !handlerDone_) closeSocket();
    }
  }

  asio::awaitable<void> drainUntilClosed() {
    boost::beast::flat_buffer buffer;
    while (closeSent_ && !readEnded_ && !socketClosed_) {
      auto [error, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      buffer.clear();
      if (error) readEnded_ = true;
    }
  }

  void closeSocket() {
    closing_.store(true, std::memory_order_release);
    if (socketClosed_) return;
    socketClosed_ = true;
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
    signal_.cancel();
    drainTimer_.cancel();
    // Nothing queued can be sent any more; a dropped client must not keep
    // its backlog until its handler has noticed.
    queue_.clear();
    pump();
  }

  boost::beast::websocket::stream<WebSocketWriteGate<Stream>> ws_;
  std::shared_ptr<const ServerCore> core_;
  asio::any_io_executor ioExecutor_;  // the io threads, without the connection's strand
  asio::steady_timer signal_;  // wakes the writer loop and the wait for the handler
  asio::steady_timer drainTimer_;  // paces the checks of the client's reading
  WebSocketSendQueue queue_;
  WebSocketGatheredWrite gathered_;  // the write under way
  PongWatch pongs_;
  std::chrono::steady_clock::time_point writeQueuedAt_{};  // when its oldest message was queued
  std::atomic<std::uint64_t> dropped_{0};  // messages the queue let go for newer ones
  std::atomic<bool> closing_{false};  // read by send() on any thread
  bool writerStarted_ = false;
  bool writing_ = false;
  bool writerDone_ = false;
  bool closeQueued_ = false;
  bool closeSent_ = false;
  bool handlerDone_ = false;
  bool reading_ = false;  // the handler's read is under way: only a read sees a pong
  bool pinging_ = false;  // a ping is being written
  bool readEnded_ = false;
  bool socketClosed_ = false;
};

}  // namespace zx4

#include "server/transport/websocket_session_drain.hpp"
