/*
 * Passes posted work through one mutex-guarded queue to a fixed set of threads, which run it
 * outside the lock until shutdown is requested and the queue is empty.
 */
#include "platform/dispatch_pool.hpp"

#include <pthread.h>

namespace zx4::platform {

DispatchPool::DispatchPool(unsigned threadCount, std::string threadName)
    : threadName_(std::move(threadName)) {
  for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { workerLoop(); });
}

DispatchPool::~DispatchPool() { shutdown(); }

void DispatchPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void DispatchPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    // A thread cannot join itself, so a work item that calls shutdown skips its own thread.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

void DispatchPool::workerLoop() {
  // Linux limits thread names to 16 bytes with the terminator and refuses longer ones.
  pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping, so remaining items run first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace zx4::platform
