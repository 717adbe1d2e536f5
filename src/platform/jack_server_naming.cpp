/*
 * Derives the operator's wording from one test of which libjack is loaded; the longer phrases
 * build on the title.
 */
#include "platform/jack_server_naming.hpp"

#include "platform/jack_server_socket.hpp"

namespace zx4::platform {

JackImplementation loadedJackImplementation() {
  // A failed lookup of the library's path also lands on jack2.
  return pipeWireJackLibrary() ? JackImplementation::pipeWire : JackImplementation::jack2;
}

std::string jackServerTitle(JackImplementation implementation) {
  return implementation == JackImplementation::pipeWire ? "PipeWire's JACK" : "JACK";
}

std::string jackServerMaker(JackImplementation implementation) {
  return implementation == JackImplementation::pipeWire ? "PipeWire" : "JACK";
}

std::string jackServerKindName() { return jackServerTitle(loadedJackImplementation()) + " server"; }

std::string describedJackServer(const std::string& serverName) {
  // The name goes between the quotes unescaped, even when empty.
  return jackServerKindName() + " \"" + serverName + "\"";
}

}  // namespace zx4::platform
