/*
 * Maps each shutdown reason to a word and to a process exit status.
 */
#include "common/process/shutdown_reason.hpp"

namespace zx4 {

std::string_view shutdownReasonText(ShutdownReason reason) {
  switch (reason) {
    case ShutdownReason::quit: return "quit";
    case ShutdownReason::restart: return "restart";
    case ShutdownReason::failure: return "failure";
  }
  // Reached only by a value outside the enumerators, which counts as a failure.
  return "failure";
}

int exitStatus(ShutdownReason reason) {
  switch (reason) {
    case ShutdownReason::quit: return 0;
    case ShutdownReason::restart: return 75;
    case ShutdownReason::failure: return 1;
  }
  return 1;
}

}  // namespace zx4
