#pragma once
// Offers that one thread makes in a burst (the audio distribution offers
// every frame of a pass to every listener) handed to the io threads together:
// one post for the whole burst instead of one per connection and message.
// A pass then wakes one io thread once; there each connection takes its
// messages and writes them without a hop of its own (its strand is entered
// in place when no other thread holds it).
//
// A connection that supports batches asks for the batch open on the calling
// thread in its offer(); connections that do not simply queue as before.
// Entries are delivered in the order they were added, so one connection's
// messages keep their order.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "server/websocket_connection.hpp"

namespace zx4 {

class WebSocketOfferBatch {
 public:
  // Queues `message` on the connection behind `target`; runs on a thread of
  // the batch's executor.
  using Deliver = void (*)(void* target, WebSocketMessage message);

  // Opens a batch on the calling thread. Inside a batch already open there,
  // the outer one takes the offers and hands them over.
  WebSocketOfferBatch() {
    if (current_ == nullptr) current_ = this;
  }
  ~WebSocketOfferBatch() {
    if (current_ != this) return;
    current_ = nullptr;
    flush();
  }
  WebSocketOfferBatch(const WebSocketOfferBatch&) = delete;
  WebSocketOfferBatch& operator=(const WebSocketOfferBatch&) = delete;

  // The batch open on the calling thread, or null.
  static WebSocketOfferBatch* current() { return current_; }

  // Takes an offer to be delivered on `executor`'s threads. False, with
  // `message` left as it was, when the batch already delivers on another
  // executor: the caller queues it by itself.
  bool add(const boost::asio::any_io_executor& executor, std::shared_ptr<void> target, Deliver deliver,
           WebSocketMessage&& message) {
    if (entries_.empty()) {
      executor_ = executor;
      entries_.reserve(kInitialRoom);
    } else if (executor_ != executor) {
      return false;
    }
    entries_.push_back(Entry{std::move(target), deliver, std::move(message)});
    return true;
  }

 private:
  struct Entry {
    std::shared_ptr<void> target;
    Deliver deliver;
    WebSocketMessage message;
  };
  static constexpr std::size_t kInitialRoom = 64;

  void flush() {
    if (entries_.empty()) return;
    boost::asio::post(executor_, [entries = std::move(entries_)]() mutable {
      for (Entry& entry : entries) entry.deliver(entry.target.get(), std::move(entry.message));
    });
  }

  static inline thread_local WebSocketOfferBatch* current_ = nullptr;
  boost::asio::any_io_executor executor_;
  std::vector<Entry> entries_;
};

}  // namespace zx4
