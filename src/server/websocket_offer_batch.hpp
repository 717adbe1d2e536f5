#pragma once
// Offers that one thread makes in a burst (the audio distribution offers
// every frame of a pass to every listener) handed to the io threads together:
// one post for the whole burst instead of one per connection and message.
// The hand-over is deferred: made on an io thread (the distribution runs on
// one), it runs on that same thread as soon as the burst's handler returns,
// so a pass wakes no other thread; made elsewhere it wakes one io thread.
// There each connection takes its messages and writes them without a hop of
// its own (its strand is entered in place when no other thread holds it).
//
// A connection that supports batches asks for the batch open on the calling
// thread in its offer(); connections that do not simply queue as before.
// Entries are delivered in the order they were added, so one connection's
// messages keep their order; consecutive offers to one connection are
// delivered together, so that they can leave in one write.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/defer.hpp>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "server/websocket_connection.hpp"

namespace zx4 {

class WebSocketOfferBatch {
 public:
  // Queues `messages`, in their order, on the connection behind `target`;
  // runs on a thread of the batch's executor.
  using Deliver = void (*)(void* target, std::span<WebSocketMessage> messages);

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
      messages_.reserve(kInitialRoom);
    } else if (executor_ != executor) {
      return false;
    }
    if (entries_.empty() || entries_.back().target != target) {
      entries_.push_back(Entry{std::move(target), deliver, messages_.size(), 0});
    }
    ++entries_.back().count;
    messages_.push_back(std::move(message));
    return true;
  }

 private:
  struct Entry {
    std::shared_ptr<void> target;
    Deliver deliver;
    std::size_t first;  // in messages_
    std::size_t count;
  };
  static constexpr std::size_t kInitialRoom = 64;

  void flush() {
    if (entries_.empty()) return;
    boost::asio::defer(executor_, [entries = std::move(entries_), messages = std::move(messages_)]() mutable {
      for (Entry& entry : entries) {
        entry.deliver(entry.target.get(), std::span<WebSocketMessage>(messages).subspan(entry.first, entry.count));
      }
    });
  }

  static inline thread_local WebSocketOfferBatch* current_ = nullptr;
  boost::asio::any_io_executor executor_;
  std::vector<Entry> entries_;
  std::vector<WebSocketMessage> messages_;  // every entry's, in order
};

}  // namespace zx4
