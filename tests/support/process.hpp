#pragma once
// Runs a program to completion for end-to-end tests of the binary, and
// starts a server a test runs beside it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx4::test {

struct ProcessResult {
  int exitStatus = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `arguments` and extra `environment` entries
// ("NAME=value"), waiting at most `timeoutSeconds` before killing it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}, int timeoutSeconds = 30);

// Starts `arguments` (the program first, found on the path) as a child
// that writes into `logFile` and ends with the process that started it,
// with extra `environment` entries; -1 when it could not start.
pid_t startServerChild(const std::vector<std::string>& arguments, const std::string& logFile,
                       const std::vector<std::string>& environment = {});
// The wait status of a child once it ended within `limit`.
std::optional<int> exitOf(pid_t pid, std::chrono::milliseconds limit);

}  // namespace zx4::test
