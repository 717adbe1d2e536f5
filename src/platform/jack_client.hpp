#pragma once
// Opening a client of a JACK server (JACK 2 or PipeWire's libjack): the
// default server or a named one, never starting a server that is not
// running. The library's own messages are kept off standard error.

#include <jack/jack.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <type_traits>

namespace zx4::platform {

inline constexpr const char* kDefaultJackServer = "default";

// The server ZX4_JACK_SERVER names, else the one JACK_DEFAULT_SERVER names
// (as for every JACK client), else the default one.
std::string jackServerFromEnvironment();

// libjack can deadlock when one thread of a process opens a client while
// another closes one (the two take the library's locks in opposite orders),
// so every client of the process is opened and closed through these, one at
// a time.

// Null when no server of that name answers, or while a client of a lost
// server is still held (below).
jack_client_t* openJackClient(const std::string& clientName, const std::string& serverName);

// Once a client of the process has heard its server go, libjack's next
// jack_client_open in the process closes and deletes every client the
// process still holds (JACK 2 cleans up after a lost server so), and whoever
// holds one of them then deactivates or closes freed memory. So a client's
// shutdown callback says so here (one atomic store), and no client opens
// until every client of the process is closed.
void noteJackServerLost();
// Whether a client heard its server go while the process still holds one.
bool jackClientOfALostServerHeld();
// Deactivates (when it was active) and closes `client`; null is ignored.
// The client's notification thread is parked first, so that the close
// cannot cancel it inside the library's lock (jack_notification_park.hpp).
// Both calls are on record while they run (jack_calls.hpp).
void closeJackClient(jack_client_t* client);

// JACK 2's libjack keeps one synchronisation slot per client number for the
// whole process, which every client's notification thread connects when
// another client joins and disconnects when it leaves. A client that opens
// while another client of the process has not yet heard that the last holder
// of its number left finds that holder's slot still connected and keeps it
// (or loses its own slot when the late notice is handled): the server then
// triggers a slot nobody waits on, and the client never runs a cycle. With no
// other client open, the library's slots start empty (they go with the last
// client) and no late notice is pending anywhere.
// Waits at most `bound` until this process holds no client and opens none;
// false when one is still there.
bool waitForNoJackClient(std::chrono::milliseconds bound);

// Counts as a client of the process while it lives: an open under way, from
// before its thread reaches the library.
class JackClientUse {
 public:
  JackClientUse();
  ~JackClientUse();
  JackClientUse(const JackClientUse&) = delete;
  JackClientUse& operator=(const JackClientUse&) = delete;
};

// Runs the body of a callback on one of libjack's threads with thread
// cancellation held off. Closing a client cancels its threads, and libjack's
// cancellation is asynchronous: it may land at any instruction. Held off
// during the body, a pending cancellation takes effect where the state is
// restored: here, in a plain function frame, from which the unwinding may
// pass on into the library. Restored in a destructor or a noexcept function
// it would end the process (std::terminate), so neither may be on the way
// from here to the library. No system call: fit for the process callback.
template <typename Body>
decltype(auto) runJackCallback(Body&& body) {
  int previous = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    pthread_setcancelstate(previous, nullptr);
  } else {
    auto result = body();
    pthread_setcancelstate(previous, nullptr);
    return result;
  }
}

}  // namespace zx4::platform
