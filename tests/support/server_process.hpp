#pragma once
// The real zx4 binary as a child process, for end-to-end tests: started with
// a temporary HOME and extra environment, sent signals, stopped when the test
// ends.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zx4::test {

class ServerProcess {
 public:
  // `environment` entries are "NAME=value", added to the test's own.
  explicit ServerProcess(const std::vector<std::string>& environment);
  // The same, with both descriptor limits of the process set to
  // `descriptorLimit` before it starts, so that it cannot raise them.
  ServerProcess(const std::vector<std::string>& environment, std::optional<std::uint64_t> descriptorLimit);
  // The binary started through `launcher` (a program and its arguments, the
  // binary's path added last), e.g. a supervising script.
  ServerProcess(const std::vector<std::string>& environment, std::optional<std::uint64_t> descriptorLimit,
                const std::vector<std::string>& launcher);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until `port` on 127.0.0.1 accepts connections; false when the
  // process ended first or the time ran out (generous: a sanitizer build on
  // a loaded machine boots slowly).
  bool waitUntilListening(unsigned short port, std::chrono::seconds limit = std::chrono::seconds(60));
  void signal(int signalNumber);
  // Stops the process (SIGSTOP) and waits, within `limit`, until every
  // thread of it has stopped; false (and the process let go on) when that
  // never came.
  bool pause(std::chrono::seconds limit = std::chrono::seconds(30));
  // Lets a paused process go on (SIGCONT).
  void resume() { signal(SIGCONT); }
  bool running();
  // The exit status once the process ended within `limit` (128 + the signal
  // when a signal ended it).
  std::optional<int> waitForExit(std::chrono::seconds limit);
  // Everything the process wrote to standard output so far.
  std::string output();
  pid_t pid() const { return pid_; }

 private:
  void drain(int timeoutMilliseconds);

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::optional<int> exitStatus_;
  std::string output_;
};

// Whether a HOME named in a ServerProcess's environment that holds no
// ".zx4/tls.json" gets one declaring mode "off" before the start (the
// default), so the process serves plain HTTP on every interface without
// making a certificate pair at every start. Suites of the TLS start-up turn
// it off.
void seedPlainHttpDeclaration(bool seed);

// Moves the test process into a network namespace of its own with only the
// loopback interface up, so that servers it starts cannot collide with
// others or reach outside the machine; every later test case of the process
// then starts in a fresh one. False (and nothing changed) where the system
// does not allow it.
bool enterPrivateNetwork();

// Writes an audio configuration under `home`/.zx4 that starts the engine at
// boot on the built-in simulated interface, both ways.
void saveBuiltInAudioConfiguration(const std::filesystem::path& home);

}  // namespace zx4::test
