/*
 * Reads the process's RLIMIT_NOFILE pair, works out how far the soft value may go and asks the
 * kernel to move it there. `limit` takes the raised value only once setrlimit has accepted it, so
 * the final log record and the returned struct show what is in force.
 */
#include "lifecycle/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/logging/log.hpp"

namespace zx4 {
namespace {

// An unlimited hard limit cannot become the soft one: the kernel caps every
// process at fs.nr_open.
rlim_t ceilingFor(rlim_t hard) {
  if (hard != RLIM_INFINITY) return hard;
  std::ifstream file("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (file >> ceiling && ceiling > 0) return ceiling;
  // Reached when nr_open cannot be opened or parsed, or reads 0; the fallback is 1048576.
  return 1024 * 1024;
}

}  // namespace

DescriptorLimit raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Log::server().warning("Descriptor limit unknown", {{"error", std::strerror(errno)}});
    // Both fields are 0 here, meaning unknown.
    return {};
  }
  const rlim_t wanted = ceilingFor(limit.rlim_max);
  // With soft 1024 and hard 4096, `wanted` is 4096 and the call is made; with both at 4096 it is
  // skipped.
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      Log::server().warning("Descriptor limit not raised",
                            {{"soft", static_cast<std::uint64_t>(limit.rlim_cur)}, {"error", std::strerror(errno)}});
    }
  }
  const DescriptorLimit result{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
  Log::server().info("Descriptor limit", {{"soft", result.soft}, {"hard", result.hard}});
  return result;
}

}  // namespace zx4
