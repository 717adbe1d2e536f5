/*
 * Flushes both output streams explicitly, because _Exit need not do so before ending the process.
 */
#include "lifecycle/process_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace zx4 {

void terminateProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace zx4
