#pragma once
// Every thread libjack starts (its message buffer, a client's notification
// and process threads) is started here. libjack waits about a second for a
// new thread to report that it runs, then gives up and frees the object the
// thread runs on: a thread that waits longer for its first slice of CPU or
// its first page (a loaded or swapping machine) would then run on freed
// memory and take the process down. So this creator returns only once the
// new thread runs, however long that takes, and libjack's own wait starts
// with the thread already on its way.
//
// The creator also tells which threads an open started (JackThreadsStarted):
// the last of them is the new client's notification thread, which a close
// must find idle (jack_notification_park.hpp).

#include <pthread.h>
#include <sys/types.h>

#include <memory>
#include <vector>

namespace zx4::platform {

// A thread the creator started, as its starter knows it.
struct JackThread {
  pthread_t handle{};
  pid_t tid = 0;  // the kernel's id, known once the creator returns
};

// A jack_thread_creator_t: pthread_create's contract, returning once the
// thread has entered `function`'s caller.
int startJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* argument);

// Makes startJackThread libjack's thread creator. Before the first client
// opens; idempotent.
void useJackThreadCreator();

// While it lives, notes every thread the creator starts on behalf of a call
// made on this thread, in the order they start.
class JackThreadsStarted {
 public:
  JackThreadsStarted();
  ~JackThreadsStarted();
  JackThreadsStarted(const JackThreadsStarted&) = delete;
  JackThreadsStarted& operator=(const JackThreadsStarted&) = delete;

  const std::vector<JackThread>& threads() const { return threads_; }

 private:
  friend int startJackThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  std::vector<JackThread> threads_;
  JackThreadsStarted* outer_;
};

}  // namespace zx4::platform
