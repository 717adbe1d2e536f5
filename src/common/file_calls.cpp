/*
 * Forwards each call unchanged to the global function of the same name, so short writes and EINTR
 * are left to the caller.
 */
#include "common/file_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace zx4 {

// Without the leading :: the member would call itself.
int FileCalls::open(const char* path, int flags, mode_t mode) noexcept { return ::open(path, flags, mode); }

ssize_t FileCalls::write(int descriptor, const void* data, std::size_t size) noexcept {
  return ::write(descriptor, data, size);
}

ssize_t FileCalls::pwrite(int descriptor, const void* data, std::size_t size, off_t offset) noexcept {
  return ::pwrite(descriptor, data, size, offset);
}

int FileCalls::fsync(int descriptor) noexcept { return ::fsync(descriptor); }

int FileCalls::close(int descriptor) noexcept { return ::close(descriptor); }

int FileCalls::rename(const char* from, const char* to) noexcept { return ::rename(from, to); }

// Built on first use, once even if threads race, then shared.
FileCalls& FileCalls::system() {
  static FileCalls calls;
  return calls;
}

}  // namespace zx4
