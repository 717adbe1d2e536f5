#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zx4 {

// The system calls through which a file is created and written (recording
// files, the settings stores' replacements), behind an interface so that a
// test can count them and fail any one (the tests run as root, which no
// permission stops). Each returns what the system call returns, with errno
// set on failure.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode) noexcept;
  virtual ssize_t write(int descriptor, const void* data, std::size_t size) noexcept;
  virtual ssize_t pwrite(int descriptor, const void* data, std::size_t size, off_t offset) noexcept;
  virtual int fsync(int descriptor) noexcept;
  // The descriptor is closed whatever it returns.
  virtual int close(int descriptor) noexcept;
  virtual int rename(const char* from, const char* to) noexcept;

  static FileCalls& system();
};

}  // namespace zx4
