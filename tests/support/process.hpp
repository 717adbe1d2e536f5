#pragma once
// Runs a program to completion for end-to-end tests of the binary.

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

}  // namespace zx4::test
