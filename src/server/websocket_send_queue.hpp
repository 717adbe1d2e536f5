#pragma once
// The queue of messages waiting for one WebSocket client's socket, and what
// happens when the client reads slower than messages arrive. Each route
// chooses: the server's bounds, past which the client is dropped (live
// state must arrive whole or not at all), or a window of the newest
// messages, where the oldest are discarded and counted and the client stays
// (audio, where only the present is worth hearing). Used on the
// connection's strand only; payloads are shared, never copied. A queue that
// keeps the newest messages takes all its room when it is made, so queuing
// into it never allocates.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/circular_buffer.hpp>

#include "server/websocket_connection.hpp"

namespace zx4 {

struct WebSocketSendPolicy {
  // 0: the server's bounds in messages and bytes hold and a client past
  // them is dropped. Otherwise the newest this many messages are kept.
  std::size_t keepNewest = 0;
  // Zero: a silent client is never timed out. Otherwise it is pinged after
  // half this time without a frame from it and dropped after all of it, so
  // a peer that vanished without closing does not stay connected.
  std::chrono::steady_clock::duration idleTimeout{};
  // Zero: the system sizes the socket's send buffer (it grows to megabytes
  // for a client that reads slowly). Otherwise its size in bytes: what a
  // slow client is behind is then bounded by the socket as well as by the
  // queue, so it hears recent messages, not seconds-old ones.
  std::size_t socketSendBytes = 0;

  static WebSocketSendPolicy newestOnly(std::size_t count, std::chrono::steady_clock::duration idle,
                                        std::size_t socketSendBytes = 0) {
    return {count, idle, socketSendBytes};
  }
};

class WebSocketSendQueue {
 public:
  struct Item {
    std::optional<WebSocketMessage> message;  // none: the close frame
    std::uint16_t closeCode = 1000;
    std::string closeReason;
    std::chrono::steady_clock::time_point queuedAt{};
  };

  enum class Offer { queued, replacedOldest, overflow };

  WebSocketSendQueue(WebSocketSendPolicy policy, std::size_t messageLimit, std::size_t byteLimit);

  // overflow: the client is past the server's bounds and must be dropped;
  // the message was not queued.
  Offer push(WebSocketMessage message);
  void pushClose(std::uint16_t code, std::string reason);
  bool empty() const { return items_.empty(); }
  // A message (not the close frame) is next.
  bool messageNext() const { return !items_.empty() && items_.front().message.has_value(); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }
  // When the item next out was queued; none when the queue is empty.
  std::optional<std::chrono::steady_clock::time_point> oldestQueuedAt() const;
  Item pop();
  void clear();

 private:
  static constexpr std::size_t kInitialRoom = 16;

  static std::size_t sizeOf(const Item& item);
  void makeRoom();
  bool dropOldestMessage();

  WebSocketSendPolicy policy_;
  std::size_t messageLimit_;
  std::size_t byteLimit_;
  boost::circular_buffer<Item> items_;  // the messages the policy allows and the close frame
  std::size_t bytes_ = 0;  // payload bytes queued
};

}  // namespace zx4
