#include "platform/jack_threads.hpp"

#include <jack/thread.h>

#include <future>
#include <memory>
#include <mutex>

namespace zx4::platform {
namespace {

struct ThreadStart {
  void* (*function)(void*);
  void* argument;
  std::promise<void> running;
};

// The new thread's first frame. It tells the creator that it runs, lets go
// of the hand-over (the creator may be gone from then on) and becomes
// libjack's thread. libjack may cancel the thread later, asynchronously: the
// frame holds nothing to destroy by then, so the unwinding passes through it.
void* runStartedThread(void* handOver) {
  auto start = std::unique_ptr<ThreadStart>(static_cast<ThreadStart*>(handOver));
  void* (*function)(void*) = start->function;
  void* argument = start->argument;
  start->running.set_value();
  start.reset();
  return function(argument);
}

}  // namespace

int startJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* argument) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{function, argument, {}});
  std::future<void> running = start->running.get_future();
  const int failed = pthread_create(thread, attributes, &runStartedThread, start.get());
  if (failed != 0) return failed;
  start.release();  // the thread owns it now
  running.wait();
  return 0;
}

void useJackThreadCreator() {
  static std::once_flag once;
  std::call_once(once, [] { jack_set_thread_creator(&startJackThread); });
}

}  // namespace zx4::platform
