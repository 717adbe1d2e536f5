#pragma once
// What a WebSocket route handler sees of its connection. Receiving awaits the
// client's next message; sending only queues (it never waits for the
// socket), so a slow client cannot delay the control strand. A client whose
// queue is full is dropped: its socket is closed and receive() ends.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

namespace asio = boost::asio;

struct WebSocketMessage {
  enum class Kind { text, binary };
  Kind kind = Kind::text;
  // Shared so that one broadcast message is built once for every client.
  std::shared_ptr<const std::string> payload;

  static WebSocketMessage text(std::string content) {
    return {Kind::text, std::make_shared<const std::string>(std::move(content))};
  }
  static WebSocketMessage binary(std::string content) {
    return {Kind::binary, std::make_shared<const std::string>(std::move(content))};
  }
};

enum class WebSocketSendErrorCase { closed };

class WebSocketSendError : public TypedError<WebSocketSendErrorCase> {
 public:
  static WebSocketSendError closed() {
    return WebSocketSendError(WebSocketSendErrorCase::closed, "WebSocket connection is closed");
  }

 private:
  using TypedError::TypedError;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // The client's next text or binary message; none once the client closed,
  // the connection failed or it was dropped. One receive at a time.
  virtual asio::awaitable<std::optional<WebSocketMessage>> receive() = 0;
  // Queues `message`; throws WebSocketSendError once the connection is
  // closing or closed. Safe from any thread.
  virtual void send(WebSocketMessage message) = 0;
  // As send(), but answers false instead of throwing once the connection is
  // closing or closed: for senders that offer every client many messages.
  virtual bool offer(WebSocketMessage message) {
    try {
      send(std::move(message));
      return true;
    } catch (const WebSocketSendError&) {
      return false;
    }
  }
  // Messages discarded unsent because newer ones took their place (routes
  // that keep only the newest); 0 on other routes. Safe from any thread.
  virtual std::uint64_t droppedMessages() const { return 0; }
  // Queues a close frame after the messages already queued; later sends
  // fail. Safe from any thread.
  virtual void close(std::uint16_t code, std::string reason) = 0;
};

}  // namespace zx4
