/*
 * Wraps the system calls on one owned descriptor so that callers deal in whole transfers instead
 * of partial ones. Writes, syncs and closes go through the FileCalls object given at construction;
 * truncating, status, positioned reads, writeback and duplication call the system directly.
 * Depending on the method, an error is returned, folded into a plain false, dropped or thrown as
 * std::system_error.
 */
#include "recording/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace zx4 {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

FileHandle::WriteOutcome FileHandle::writeAllReportingProgress(const void* data,
                                                              std::size_t size) noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  WriteOutcome outcome;
  while (outcome.written < size) {
    // Resumes behind what was accepted: if 1000 of 4096 bytes went through, the next call gets the
    // remaining 3096.
    const ssize_t written = calls_->write(file_.get(), bytes + outcome.written, size - outcome.written);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno and could repeat forever, so it ends the loop as EIO.
    if (written <= 0) {
      outcome.error = written < 0 ? errno : EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(written);
  }
  return outcome;
}

bool FileHandle::readAllAt(void* data, std::size_t size, off_t offset) const noexcept {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(file_.get(), bytes, size, offset);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended. The bytes read before that are already in `data`, although the
    // result is false.
    if (got <= 0) return false;
    bytes += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void FileHandle::writeAll(const void* data, std::size_t size) {
  const auto outcome = writeAllReportingProgress(data, size);
  if (outcome.error != 0) throw std::system_error(outcome.error, std::system_category(), "write");
}

int FileHandle::truncate(off_t size) noexcept {
  while (::ftruncate(file_.get(), size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool FileHandle::isUnlinked() const {
  struct stat status {};
  if (::fstat(file_.get(), &status) != 0) return false;
  return status.st_nlink == 0;
}

void FileHandle::writeAllAt(const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = calls_->pwrite(file_.get(), bytes, size, offset);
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
  if (!file_ || size <= 0) return;
  ::sync_file_range(file_.get(), offset, size, SYNC_FILE_RANGE_WRITE);
}

FileHandle FileHandle::duplicate() const noexcept {
  if (!file_) return FileHandle();
  // F_DUPFD_CLOEXEC sets close-on-exec in the same step, so a program started by another thread
  // cannot inherit the descriptor in between.
  return FileHandle(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0), *calls_);
}

void FileHandle::sync() {
  if (calls_->fsync(file_.get()) != 0) throwErrno("fsync");
}

void FileHandle::close() {
  // The descriptor is gone whatever close returns; EINTR leaves nothing to
  // report or retry.
  if (!file_) errno = EBADF;
  // release() gives up the descriptor before the result is known, so the destructor cannot close
  // the same number again after another thread has reused it.
  if ((!file_ || calls_->close(file_.release()) != 0) && errno != EINTR) throwErrno("close");
}

std::string describeErrno(int number) {
  char buffer[256] = {};
  // The GNU strerror_r may return a fixed string and leave `buffer` untouched, so the returned
  // pointer is what counts.
  const char* message = ::strerror_r(number, buffer, sizeof buffer);
  if (message == nullptr || *message == '\0') return "errno " + std::to_string(number);
  return message;
}

}  // namespace zx4
