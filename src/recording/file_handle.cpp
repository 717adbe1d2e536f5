#include "recording/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace zx4 {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = std::exchange(other.descriptor_, -1);
  return *this;
}

FileHandle::WriteOutcome FileHandle::writeAllReportingProgress(const void* data,
                                                              std::size_t size) noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  WriteOutcome outcome;
  while (outcome.written < size) {
    const ssize_t written = ::write(descriptor_, bytes + outcome.written, size - outcome.written);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      outcome.error = written < 0 ? errno : EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(written);
  }
  return outcome;
}

void FileHandle::writeAll(const void* data, std::size_t size) {
  const auto outcome = writeAllReportingProgress(data, size);
  if (outcome.error != 0) throw std::system_error(outcome.error, std::system_category(), "write");
}

bool FileHandle::isUnlinked() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return false;
  return status.st_nlink == 0;
}

void FileHandle::writeAllAt(const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(descriptor_, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("pwrite");
    }
    if (written == 0) throw std::system_error(EIO, std::system_category(), "pwrite");
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
}

void FileHandle::startWriteback(off_t offset, off_t size) noexcept {
  if (descriptor_ < 0 || size <= 0) return;
  ::sync_file_range(descriptor_, offset, size, SYNC_FILE_RANGE_WRITE);
}

void FileHandle::sync() {
  if (::fsync(descriptor_) != 0) throwErrno("fsync");
}

void FileHandle::close() {
  const int descriptor = std::exchange(descriptor_, -1);
  // After close() the descriptor is gone whatever it returns; retrying on
  // EINTR could close a descriptor another thread has just opened.
  if (::close(descriptor) != 0 && errno != EINTR) throwErrno("close");
}

std::string describeErrno(int number) {
  char buffer[256] = {};
  const char* message = ::strerror_r(number, buffer, sizeof buffer);
  if (message == nullptr || *message == '\0') return "errno " + std::to_string(number);
  return message;
}

}  // namespace zx4
