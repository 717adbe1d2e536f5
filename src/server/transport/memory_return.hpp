#pragma once
// Gives the heap pages that departed clients held back to the system. The
// allocator keeps freed memory for reuse, so after a crowd of clients (or
// of stalled WebSocket queues) has gone, the process would keep its peak
// size for good; a moment after clients leave, the free pages are returned.
// A burst of departures costs one trim. Safe from any thread.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

namespace zx4 {

class MemoryReturn : public std::enable_shared_from_this<MemoryReturn> {
 public:
  static constexpr auto kDelay = std::chrono::milliseconds(250);

  explicit MemoryReturn(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // A client's connection has ended; the trim follows within kDelay.
  void clientLeft();

 private:
  boost::asio::any_io_executor executor_;
  std::atomic<bool> scheduled_{false};
};

}  // namespace zx4
