#pragma once
// What the watch of a JACK server says when libjack has not returned from
// an open or a close of a client of that server for long, although the
// server answers (jack_calls.hpp): a sentence that names the server, how
// long ZX4 has waited and what the operator can do, for the log and for
// the hardware's report of stalled servers. And what it says when the
// server answers but refuses ZX4's client.

#include <chrono>
#include <string>

#include "platform/jack_calls.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

// `serverStopped`: the server's process is stopped by a signal, so a close
// returns once it goes on or ends.
ServerStall jackServerStall(const std::string& serverName, JackCallKind kind, std::chrono::seconds waited,
                            bool serverStopped = false);
// A server whose socket answers but whose every open of ZX4's client failed.
ServerStall jackServerRefusal(const std::string& serverName);

// "open" or "close", for the log.
const char* jackCallText(JackCallKind kind);

}  // namespace zx4::platform
