#pragma once
// Which file at a debug log's name the process may take as its own. The
// default name lies in a folder every local user may write in (/tmp), so
// whatever is found there may have been planted: only a regular file of
// this user with no other name is ever replaced, and nothing else at the
// name is removed, emptied or written through.

#include <string>

namespace zx4::DebugFileOpen {

// A new, empty file of ours at `path` (mode 0600), for appending; -1 when
// the name holds anything but a regular file of this user with one name,
// or the file cannot be made, with the reason in `refusal`. A file of ours
// at the name is replaced, not emptied: a reader that opened it while its
// mode let others read keeps the old file, and none of our lines.
int openNew(const std::string& path, std::string& refusal);

// Starts the file open as `fd` at `path` again: its lines are kept under
// "<path>.1" (replacing one kept earlier, when that one is a file of ours),
// and `fd` then writes into a new file at `path`. When either step cannot
// be taken, the file is emptied instead, so that it stays within its bound.
void startAgain(const std::string& path, int fd);

}  // namespace zx4::DebugFileOpen
