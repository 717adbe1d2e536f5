/*
 * Runs a fixed set of threads on one io_context until shutdown.
 */
#include "common/runtime/blocking_pool.hpp"

#include <pthread.h>

namespace zx4 {

BlockingPool::BlockingPool(unsigned threadCount, const char* name) : work_(context_.get_executor()) {
  for (unsigned i = 0; i < threadCount; ++i) {
    threads_.emplace_back([this, name] {
      pthread_setname_np(pthread_self(), name);
      context_.run();
    });
  }
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::shutdown() {
  // While the guard is held, run() waits even with nothing queued; without it, each thread returns
  // once the work runs out.
  work_.reset();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace zx4
