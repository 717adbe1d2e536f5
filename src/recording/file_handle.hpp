#pragma once
// An owned file descriptor for recording files. Every write loops until all
// bytes are written or the error is final (EINTR and short writes are
// retried), so a block is never silently cut short.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/file_calls.hpp"
#include "common/unique_fd.hpp"

namespace zx4 {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor, FileCalls& calls = FileCalls::system())
      : file_(descriptor), calls_(&calls) {}

  bool isOpen() const { return file_.valid(); }
  int descriptor() const { return file_.get(); }

  // How far a write got: the bytes that reached the file and, when it
  // stopped short, the errno of the call that failed (0 when complete).
  struct WriteOutcome {
    std::size_t written = 0;
    int error = 0;
  };
  // Writes until all bytes are written or a call fails for good; a full
  // disk can stop it part-way, and the caller keeps what did get written.
  WriteOutcome writeAllReportingProgress(const void* data, std::size_t size) noexcept;

  // Cuts the file to `size` bytes; needs no new space, so it works on a
  // full disk. 0 or the errno of the failed call.
  int truncate(off_t size) noexcept;

  // True when the file no longer has a name in any folder (its folder or
  // the file itself was removed): writes still succeed but reach no file
  // anyone can open. False when the status cannot be read.
  bool isUnlinked() const;

  // Asks the kernel to start writing `size` bytes at `offset` to the disk
  // now, without waiting for them and without any promise of durability
  // (sync() gives that); best effort, errors are left to the next sync.
  void startWriteback(off_t offset, off_t size) noexcept;

  // A second descriptor of the same open file, for another thread's work
  // on it (they share the file's position and its write errors, so an
  // error reported to one is not reported again to the other); an empty
  // handle when no descriptor is left.
  FileHandle duplicate() const noexcept;

  // Reads `size` bytes at `offset`; false when the file ends before them or
  // a read fails.
  bool readAllAt(void* data, std::size_t size, off_t offset) const noexcept;

  // Each throws std::system_error with the errno of the failed call.
  void writeAll(const void* data, std::size_t size);
  void writeAllAt(const void* data, std::size_t size, off_t offset);
  void sync();
  // A close can report a write error that the writes before it did not, so
  // a file that is finished is closed here and the error thrown. A handle
  // dropped without close() (an error path) still closes, quietly.
  void close();

 private:
  UniqueFd file_;
  FileCalls* calls_ = &FileCalls::system();
};

// The system's message for an error number; "errno N" when it has none.
std::string describeErrno(int number);

}  // namespace zx4
