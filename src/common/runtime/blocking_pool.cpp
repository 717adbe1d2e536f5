#include "common/runtime/blocking_pool.hpp"

#include <pthread.h>

namespace zx4 {

BlockingPool::BlockingPool(unsigned threadCount) : work_(context_.get_executor()) {
  for (unsigned i = 0; i < threadCount; ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "zx4-blocking");
      context_.run();
    });
  }
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::shutdown() {
  work_.reset();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace zx4
