#pragma once
// Opening a client of a JACK server (JACK 2 or PipeWire's libjack): the
// default server or a named one, never starting a server that is not
// running. The library's own messages are kept off standard error.

#include <jack/jack.h>

#include <string>

namespace zx4::platform {

inline constexpr const char* kDefaultJackServer = "default";

// The server ZX4_JACK_SERVER names, else the default one.
std::string jackServerFromEnvironment();

// Null when no server of that name answers.
jack_client_t* openJackClient(const std::string& clientName, const std::string& serverName);

}  // namespace zx4::platform
