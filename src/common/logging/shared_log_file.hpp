#pragma once
// The process-wide table of open debug files: one descriptor per path,
// created anew the first time the path is asked for, never closed.

#include <string>

namespace zx4::SharedLogFile {

// The descriptor for `path`, or -1 (said on standard error) when the file
// cannot be opened. A regular file already at the path is replaced, never
// truncated: the new file is ours, private (mode 0600), and no other name of
// the old one is touched. A symbolic link or any other kind of file at the
// path is refused.
int handle(const std::string& path);

// Hands `line` to the file in one write (retrying a short write) and forces it
// to disk. Failures are ignored: the next line tries again.
void writeLine(int fd, const std::string& line) noexcept;

}  // namespace zx4::SharedLogFile
