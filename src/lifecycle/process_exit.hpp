#pragma once

namespace zx4 {

// Ends the process with `status` once the ordered shutdown is complete:
// standard output and error are flushed (the debug file is synced line by
// line), then the process exits without running static destructors, which
// would race the threads that are still alive.
[[noreturn]] void terminateProcess(int status);

}  // namespace zx4
