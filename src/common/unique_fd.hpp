#pragma once
// One owned POSIX file descriptor, closed exactly once: by close(), reset()
// or the destructor, whichever comes first. Moving hands the descriptor over
// and leaves the source empty, so no two owners ever close the same number
// (a second close could hit a descriptor another thread has just opened).
//
// The destructor cannot report a failed close. Where a caller must know that
// a file's data reached it (a close can report a delayed write error), the
// caller calls close() itself and checks the result; the destructor's close
// is then only the fallback for paths that leave early.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zx4 {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int descriptor) noexcept : descriptor_(descriptor) {}
  ~UniqueFd() { closeQuietly(descriptor_); }

  UniqueFd(UniqueFd&& other) noexcept : descriptor_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return descriptor_; }
  bool valid() const noexcept { return descriptor_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; the caller now owns it.
  int release() noexcept { return std::exchange(descriptor_, -1); }

  // Closes the descriptor held (if any) and holds `descriptor` instead;
  // handing in the one already held keeps it open.
  void reset(int descriptor = -1) noexcept {
    const int previous = std::exchange(descriptor_, descriptor);
    if (previous != descriptor) closeQuietly(previous);
  }

  // Closes now and returns what close returned: 0, or -1 with errno set
  // (EBADF when nothing is held). The descriptor is gone either way; it is
  // never closed again, not even after EINTR.
  int close() noexcept {
    if (!valid()) {
      errno = EBADF;
      return -1;
    }
    return ::close(release());
  }

 private:
  // Often runs on an error path, between a failing call and the code that
  // reads its errno, so errno is left as it was.
  static void closeQuietly(int descriptor) noexcept {
    if (descriptor < 0) return;
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
  }

  int descriptor_ = -1;
};

}  // namespace zx4
