#pragma once
// The reasons an ordered shutdown ends the process with, and the exit status
// of each.

#include <string_view>

namespace zx4 {

// What the supervisor reads from the exit status: 0 quit, 75 start again,
// 1 failed.
enum class ShutdownReason { quit, restart, failure };

std::string_view shutdownReasonText(ShutdownReason reason);
int exitStatus(ShutdownReason reason);

}  // namespace zx4
