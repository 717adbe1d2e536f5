// Queuing a shared message for a client allocates nothing once the queue
// exists, however far behind the client is: this binary counts every
// operator new while messages pass through queues.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "server/websocket_send_queue.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace zx4 {
namespace {

TEST(WebSocketSendQueueAllocation, NewestOnlyQueuesWithoutAllocating) {
  WebSocketSendQueue queue(WebSocketSendPolicy::newestOnly(8, {}), 128, 256 * 1024);
  const auto frame = WebSocketMessage::binary(std::string(4104, '\0'));
  counting = true;
  for (int round = 0; round < 1000; ++round) {
    queue.push(frame);
    queue.push(frame);
    queue.push(frame);
    queue.pop();  // the socket takes fewer than arrive
  }
  queue.pushClose(4001, "bus_retired");
  while (!queue.empty()) queue.pop();
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace zx4
