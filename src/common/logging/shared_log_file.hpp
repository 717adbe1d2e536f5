#pragma once
// The process-wide table of open debug files: one descriptor per path, opened
// (and emptied) the first time the path is asked for, never closed.

#include <string>

namespace zx4::SharedLogFile {

// The descriptor for `path`, or -1 when the file cannot be opened. The file
// is opened without following a symbolic link, must be a regular file, and is
// made private to its owner (mode 0600).
int handle(const std::string& path);

// Hands `line` to the file in one write (retrying a short write) and forces it
// to disk. Failures are ignored: the next line tries again.
void writeLine(int fd, const std::string& line) noexcept;

}  // namespace zx4::SharedLogFile
