#pragma once
// A small pool of worker threads with one FIFO queue: the simulated system's
// concurrent queue, on which property listeners and permission answers run.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zx4::platform {

class DispatchPool {
 public:
  DispatchPool(unsigned threadCount, std::string threadName);
  ~DispatchPool();
  DispatchPool(const DispatchPool&) = delete;
  DispatchPool& operator=(const DispatchPool&) = delete;

  void post(std::function<void()> work);
  // Runs what is queued, then joins the threads; later posts are dropped.
  void shutdown();

 private:
  void workerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::string threadName_;
};

}  // namespace zx4::platform
