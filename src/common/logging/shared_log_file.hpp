#pragma once
// The process-wide table of open debug files: one per path, created anew
// the first time the path is asked for, never closed; and the one thread
// (`zx4-logsync`) that forces their lines to disk.

#include <cstdint>
#include <string>

namespace zx4::SharedLogFile {

// Past this size a file starts again, keeping its lines in "<path>.1": the
// log never holds more than twice this on the disk.
inline constexpr std::uintmax_t kMaxFileBytes = 64 * 1024 * 1024;

// One open debug file; lives for the process.
struct File;

// The file at `path`, or none (said on standard error) when it cannot be
// opened. What may be at the path is decided by DebugFileOpen::openNew: a
// regular file of this user is replaced by a new, private one (mode 0600);
// anything else there is left alone and the path refused. `maxBytes` is
// the file's bound, set by the first call for the path.
File* handle(const std::string& path, std::uintmax_t maxBytes = kMaxFileBytes);

// Hands `line` to the file in one write (retrying a short write), and asks
// the file's sync thread to force it to disk. The caller does not wait for
// the disk: once written, the line is in the file for every reader and
// outlives the process; the sync, which may wait behind a recording's
// writeback for many milliseconds, covers every line written before it
// began. A line that would take the file past its bound starts it again
// first. Failures are ignored: the next line tries again.
void writeLine(File& file, const std::string& line) noexcept;

// The descriptor the file's lines are written through.
int descriptor(const File& file) noexcept;

// The call that forces a file to disk on the sync thread (`fdatasync`);
// tests put one in that holds the disk.
using SyncFunction = void (*)(int fd);
void setSyncFunction(SyncFunction sync) noexcept;

}  // namespace zx4::SharedLogFile
