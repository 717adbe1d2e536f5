#pragma once
// How an operator knows the JACK server this process reaches. PipeWire's
// libjack serves under JACK's names, but its users know that server as
// PipeWire: the device's name and manufacturer and every sentence about the
// server say which one it is, in the same words. The server's name and the
// device's UID stay JACK's, which saved configurations hold.

#include <string>

namespace zx4::platform {

// Which library serves JACK's API to the process.
enum class JackImplementation { jack2, pipeWire };

// The one this process loaded.
JackImplementation loadedJackImplementation();

// "JACK", or "PipeWire's JACK".
std::string jackServerTitle(JackImplementation implementation);
// Who makes the server: "JACK", or "PipeWire".
std::string jackServerMaker(JackImplementation implementation);
// The loaded server's kind, as sentences name it: "JACK server", or
// "PipeWire's JACK server".
std::string jackServerKindName();
// A server of that kind: `JACK server "default"`.
std::string describedJackServer(const std::string& serverName);

}  // namespace zx4::platform
