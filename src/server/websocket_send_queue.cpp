#include "server/websocket_send_queue.hpp"

#include <algorithm>
#include <utility>

namespace zx4 {

WebSocketSendQueue::WebSocketSendQueue(WebSocketSendPolicy policy, std::size_t messageLimit, std::size_t byteLimit)
    : policy_(policy),
      messageLimit_(messageLimit),
      byteLimit_(byteLimit),
      items_((policy.keepNewest > 0 ? policy.keepNewest : std::min(messageLimit, kInitialRoom)) + 1) {}

// Only under the server's bounds, whose limit may be far above what a
// client usually has queued: the room doubles when it is short.
void WebSocketSendQueue::makeRoom() {
  if (items_.full()) items_.set_capacity(items_.capacity() * 2);
}

std::size_t WebSocketSendQueue::sizeOf(const Item& item) {
  return item.message && item.message->payload ? item.message->payload->size() : 0;
}

WebSocketSendQueue::Offer WebSocketSendQueue::push(WebSocketMessage message) {
  Item item{std::move(message), 1000, {}, std::chrono::steady_clock::now()};
  const std::size_t size = sizeOf(item);
  Offer offer = Offer::queued;
  if (policy_.keepNewest > 0) {
    while (items_.size() >= policy_.keepNewest && dropOldestMessage()) offer = Offer::replacedOldest;
  } else if (!items_.empty() && (items_.size() >= messageLimit_ || bytes_ + size > byteLimit_)) {
    return Offer::overflow;
  }
  makeRoom();
  bytes_ += size;
  items_.push_back(std::move(item));
  return offer;
}

// A queued close frame is never discarded: it is the last item anyway.
bool WebSocketSendQueue::dropOldestMessage() {
  if (items_.empty() || !items_.front().message) return false;
  bytes_ -= sizeOf(items_.front());
  items_.pop_front();
  return true;
}

void WebSocketSendQueue::pushClose(std::uint16_t code, std::string reason) {
  makeRoom();
  items_.push_back(Item{std::nullopt, code, std::move(reason), std::chrono::steady_clock::now()});
}

std::optional<std::chrono::steady_clock::time_point> WebSocketSendQueue::oldestQueuedAt() const {
  if (items_.empty()) return std::nullopt;
  return items_.front().queuedAt;
}

WebSocketSendQueue::Item WebSocketSendQueue::pop() {
  Item item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= sizeOf(item);
  return item;
}

// The payloads go at once (a dropped client's backlog is not kept); the
// room stays with the connection.
void WebSocketSendQueue::clear() {
  items_.clear();
  bytes_ = 0;
}

}  // namespace zx4
