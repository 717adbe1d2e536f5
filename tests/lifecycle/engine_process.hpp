#pragma once
// The zx4 binary as its supervisor sees it: started with a temporary HOME,
// sent signals, and waited for until it exits with its status.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zx4::test {

class EngineProcess {
 public:
  // `environment` entries are "NAME=value", added to the test's own.
  explicit EngineProcess(const std::vector<std::string>& environment);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Waits until `port` on 127.0.0.1 accepts connections; false when the
  // process ended first or the time ran out.
  bool waitUntilListening(unsigned short port, std::chrono::seconds limit = std::chrono::seconds(15));
  void signal(int signalNumber);
  bool running();
  // The exit status once the process ended within `limit` (128 + the signal
  // when a signal ended it).
  std::optional<int> waitForExit(std::chrono::seconds limit);
  // Everything written to standard output so far.
  std::string output();

 private:
  void drain(int timeoutMilliseconds);

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::optional<int> exitStatus_;
  std::string output_;
};

}  // namespace zx4::test
