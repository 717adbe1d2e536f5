#pragma once
// How a client hears that its server ended. JACK 2 tells a client through
// its info-shutdown callback when it has one, else through the plain one;
// PipeWire's JACK (Debian 12's 0.3.65) tells only through the plain one, so
// a client that set only the info callback never hears that PipeWire
// stopped, by whatever signal. Both are set: each library calls one of them,
// and a server's end is told once.

#include <jack/jack.h>

namespace zx4::platform {

template <JackInfoShutdownCallback Told>
void onServerShutdown(jack_client_t* client, void* arg) {
  jack_on_info_shutdown(client, Told, arg);
  jack_on_shutdown(client, [](void* told) { Told(JackServerError, "the server ended", told); }, arg);
}

}  // namespace zx4::platform
