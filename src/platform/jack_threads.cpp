#include "platform/jack_threads.hpp"

// <jack/thread.h> uses jack_client_t without declaring it: its own block,
// so that it stays first.
#include <jack/types.h>

#include <jack/thread.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <mutex>

#include "platform/jack_notification_park.hpp"

namespace zx4::platform {
namespace {

thread_local JackThreadsStarted* threadsStartedHere = nullptr;

struct ThreadStart {
  void* (*function)(void*);
  void* argument;
  std::promise<pid_t> running;
};

struct ThreadEntry {
  void* (*function)(void*);
  void* argument;
};

// Tells the creator that the thread runs and lets go of the hand-over (the
// creator may be gone from then on). A frame of its own, so that nothing
// with a destructor outlives it.
[[gnu::noinline]] ThreadEntry takeHandOver(void* handOver) {
  auto start = std::unique_ptr<ThreadStart>(static_cast<ThreadStart*>(handOver));
  start->running.set_value(::gettid());
  return {start->function, start->argument};
}

// The new thread's first frame; it becomes libjack's thread. libjack ends
// its threads by cancelling them (asynchronously) or by pthread_exit, which
// unwind every frame. zx4 links its C++ runtime in, so a frame of ours that
// had anything to destroy would meet an unwinder that is not its own and
// abort the process: this frame holds only plain values.
// The thread inherits its creator's signal mask: whatever that blocks, the
// thread must hear the signal that parks it before a close.
void* runStartedThread(void* handOver) {
  sigset_t park;
  sigemptyset(&park);
  sigaddset(&park, jackParkSignal());
  pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
  const ThreadEntry entry = takeHandOver(handOver);
  return entry.function(entry.argument);
}

}  // namespace

JackThreadsStarted::JackThreadsStarted() : outer_(threadsStartedHere) { threadsStartedHere = this; }

JackThreadsStarted::~JackThreadsStarted() { threadsStartedHere = outer_; }

int startJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* argument) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{function, argument, {}});
  std::future<pid_t> running = start->running.get_future();
  const int failed = pthread_create(thread, attributes, &runStartedThread, start.get());
  if (failed != 0) return failed;
  start.release();  // the thread owns it now
  const pid_t tid = running.get();
  if (threadsStartedHere != nullptr) threadsStartedHere->threads_.push_back({*thread, tid});
  return 0;
}

void useJackThreadCreator() {
  static std::once_flag once;
  std::call_once(once, [] { jack_set_thread_creator(&startJackThread); });
}

}  // namespace zx4::platform
