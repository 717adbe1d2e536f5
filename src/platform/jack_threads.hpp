#pragma once
// Every thread libjack starts (its message buffer, a client's notification
// and process threads) is started here. libjack waits about a second for a
// new thread to report that it runs, then gives up and frees the object the
// thread runs on: a thread that waits longer for its first slice of CPU or
// its first page (a loaded or swapping machine) would then run on freed
// memory and take the process down. So this creator returns only once the
// new thread runs, however long that takes, and libjack's own wait starts
// with the thread already on its way.

#include <pthread.h>

namespace zx4::platform {

// A jack_thread_creator_t: pthread_create's contract, returning once the
// thread has entered `function`'s caller.
int startJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* argument);

// Makes startJackThread libjack's thread creator. Before the first client
// opens; idempotent.
void useJackThreadCreator();

}  // namespace zx4::platform
