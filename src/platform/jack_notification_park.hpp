#pragma once
// JACK 2's libjack closes a client by cancelling the client's notification
// thread asynchronously, wherever that thread is. While the thread handles a
// client joining or leaving the server it holds the library's synchro mutex;
// cancelled there, it leaves the mutex locked for good, and the close, and
// every later open of the process, wait for it forever.
//
// So before a close the thread is parked where it holds nothing: it is sent
// a signal, and the handler, when the signal came while the thread waited in
// read() for the server's next notification (the thread's only read), stays
// in the handler until the close cancels the thread there, as libjack would
// have in read(). When the signal finds the thread at work, the handler
// returns and the thread is asked again a little later.

#include <chrono>

#include "platform/jack_threads.hpp"

namespace zx4::platform {

// The signal that parks a notification thread; the threads libjack starts
// keep it unblocked.
int jackParkSignal();

// Whether this process's libjack is JACK 2's, on a machine whose signal
// context tells where a thread was (x86-64, AArch64).
bool canParkJackThreads();

// How long one signal's answer is waited for before the thread is asked
// again. A handler may answer later than that (on a busy core): a thread it
// parked stays known as parked.
inline constexpr std::chrono::milliseconds kParkAnswerWithin{50};

// Parks `thread`, a client's notification thread, or finds it gone; waits as
// long as the thread works. The client's close must follow: it cancels the
// thread where it is parked.
void parkNotificationThread(const JackThread& thread, std::chrono::milliseconds answerWithin = kParkAnswerWithin);

}  // namespace zx4::platform
