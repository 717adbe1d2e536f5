#pragma once
// The outcome of the engine's one auto-start at boot, from the saved audio
// configuration. Every outcome is a value: only a start that reports success
// but leaves the engine stopped stops the boot.

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_servers.hpp"

namespace zx4 {

struct AutoStartResult {
  enum class Kind {
    noConfig,        // no device saved (or the configuration could not be read)
    devicesMissing,  // a saved device is not on this machine; its UID was cleared
    startFailed,     // the start was tried and threw
    started,
    // The wanted device is an audio server followed (JACK), which does not
    // run yet: it stays wanted, and the engine starts on it when it runs.
    waitingForServer,
  };

  Kind kind = Kind::noConfig;
  std::vector<std::string> missing;  // "input:<uid>", then "output:<uid>"
  std::string error;                 // the start's error, for startFailed
  // The server waited for, for waitingForServer; for startFailed, the
  // followed server the saved configuration wants, when it wants one.
  std::optional<platform::FollowedServer> server;
  // For startFailed on a server: the server refused or dropped the engine's
  // client, which a server that keeps running may yet accept.
  bool clientRefused = false;

  static AutoStartResult noConfig() { return {}; }
  static AutoStartResult devicesMissing(std::vector<std::string> missing) {
    return {Kind::devicesMissing, std::move(missing), {}, {}};
  }
  static AutoStartResult startFailed(std::string error, std::optional<platform::FollowedServer> server = {},
                                     bool clientRefused = false) {
    return {Kind::startFailed, {}, std::move(error), std::move(server), clientRefused};
  }
  static AutoStartResult started() { return {Kind::started, {}, {}, {}}; }
  static AutoStartResult waitingForServer(platform::FollowedServer server) {
    return {Kind::waitingForServer, {}, {}, std::move(server)};
  }

  friend bool operator==(const AutoStartResult&, const AutoStartResult&) = default;
};

}  // namespace zx4
