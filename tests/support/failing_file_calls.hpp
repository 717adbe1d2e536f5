#pragma once
// File system calls that do the real work except the one at the armed step
// of `steps` (see fail_each_step.hpp), which fails with EIO and does nothing.

#include <cerrno>

#include "common/file_calls.hpp"
#include "support/fail_each_step.hpp"

namespace zx4::test {

class FailingFileCalls final : public FileCalls {
 public:
  explicit FailingFileCalls(StepFault& steps) : steps_(steps) {}

  int open(const char* path, int flags, mode_t mode) noexcept override {
    return strikes() ? -1 : FileCalls::open(path, flags, mode);
  }
  ssize_t write(int descriptor, const void* data, std::size_t size) noexcept override {
    return strikes() ? -1 : FileCalls::write(descriptor, data, size);
  }
  ssize_t pwrite(int descriptor, const void* data, std::size_t size, off_t offset) noexcept override {
    return strikes() ? -1 : FileCalls::pwrite(descriptor, data, size, offset);
  }
  int fsync(int descriptor) noexcept override { return strikes() ? -1 : FileCalls::fsync(descriptor); }
  int rename(const char* from, const char* to) noexcept override {
    return strikes() ? -1 : FileCalls::rename(from, to);
  }
  // A failed close still closes, as the system's does.
  int close(int descriptor) noexcept override {
    const bool fails = strikes();
    const int result = FileCalls::close(descriptor);
    if (!fails) return result;
    errno = EIO;
    return -1;
  }

 private:
  bool strikes() {
    if (!steps_.strikes()) return false;
    errno = EIO;
    return true;
  }

  StepFault& steps_;
};

}  // namespace zx4::test
