#pragma once
// The process-wide table of open debug files: one descriptor per path,
// created anew the first time the path is asked for, never closed; and the
// one thread (`zx4-logsync`) that forces their lines to disk.

#include <string>

namespace zx4::SharedLogFile {

// The descriptor for `path`, or -1 (said on standard error) when the file
// cannot be opened. A regular file already at the path is replaced, never
// truncated: the new file is ours, private (mode 0600), and no other name of
// the old one is touched. A symbolic link or any other kind of file at the
// path is refused.
int handle(const std::string& path);

// Hands `line` to the file in one write (retrying a short write), and asks
// the file's sync thread to force it to disk. The caller does not wait for
// the disk: once written, the line is in the file for every reader and
// outlives the process; the sync, which may wait behind a recording's
// writeback for many milliseconds, covers every line written before it
// began. Failures are ignored: the next line tries again.
void writeLine(int fd, const std::string& line) noexcept;

// The call that forces a file to disk on the sync thread (`fdatasync`);
// tests put one in that holds the disk.
using SyncFunction = void (*)(int fd);
void setSyncFunction(SyncFunction sync) noexcept;

}  // namespace zx4::SharedLogFile
