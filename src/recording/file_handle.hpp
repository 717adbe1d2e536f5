#pragma once
// An owned file descriptor for recording files. Every write loops until all
// bytes are written or the error is final (EINTR and short writes are
// retried), so a block is never silently cut short.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zx4 {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }

  // Each throws std::system_error with the errno of the failed call.
  void writeAll(const void* data, std::size_t size);
  void writeAllAt(const void* data, std::size_t size, off_t offset);
  void sync();
  void close();

 private:
  int descriptor_ = -1;
};

// The system's message for an error number; "errno N" when it has none.
std::string describeErrno(int number);

}  // namespace zx4
