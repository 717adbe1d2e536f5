#pragma once
// Opening a client of a JACK server (JACK 2 or PipeWire's libjack): the
// default server or a named one, never starting a server that is not
// running. The library's own messages are kept off standard error.

#include <jack/jack.h>
#include <pthread.h>

#include <string>

namespace zx4::platform {

inline constexpr const char* kDefaultJackServer = "default";

// The server ZX4_JACK_SERVER names, else the default one.
std::string jackServerFromEnvironment();

// libjack can deadlock when one thread of a process opens a client while
// another closes one (the two take the library's locks in opposite orders),
// so every client of the process is opened and closed through these, one at
// a time.

// Null when no server of that name answers.
jack_client_t* openJackClient(const std::string& clientName, const std::string& serverName);
// Deactivates (when it was active) and closes `client`; null is ignored.
void closeJackClient(jack_client_t* client);

// Held by code that runs on libjack's threads (its callbacks). Closing a
// client cancels its thread (pthread_cancel); a cancellation point reached in
// our code would unwind through noexcept frames and end the process. With
// this held, the cancellation waits until the callback has returned to the
// library. No system call: fit for the process callback.
class JackCallbackScope {
 public:
  JackCallbackScope() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~JackCallbackScope() { pthread_setcancelstate(previous_, nullptr); }
  JackCallbackScope(const JackCallbackScope&) = delete;
  JackCallbackScope& operator=(const JackCallbackScope&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace zx4::platform
