/*
 * Keeps a growing file's disk space reserved a little ahead of its writes and returns the unused
 * tail at the end. For each file begin comes first, cover before the writes that need room, and
 * release last. The step is worked out anew from the free space and a process-wide count of open
 * files, so it shrinks as the disk fills.
 */
#include "recording/space_reservation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zx4 {

int SpaceReservation::reserveWithFallocate(int descriptor, off_t offset, off_t length) {
  int result = 0;
  do {
    result = ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

void SpaceReservation::begin() noexcept {
  reservedEnd_ = 0;
  refused_ = false;
  attempted_ = false;
  // Beginning again without a release must not count the file twice, or every file's share would
  // shrink for good.
  if (!counted_) openFiles_.fetch_add(1, std::memory_order_relaxed);
  counted_ = true;
}

void SpaceReservation::stopCounting() noexcept {
  if (counted_) openFiles_.fetch_sub(1, std::memory_order_relaxed);
  counted_ = false;
}

// Whole floors of the free space divided among the open files, and never
// among fewer than kSharingFiles, at most a step; 0 when the free space
// cannot be read.
std::uint64_t SpaceReservation::share(int descriptor) noexcept {
  struct statvfs disk {};
  if (::fstatvfs(descriptor, &disk) != 0) return 0;
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  const std::uint64_t files = std::max(openFiles_.load(std::memory_order_relaxed), kSharingFiles);
  const std::uint64_t fair = free / files;
  // With 100 MiB free and 512 files the fair share is 204800 bytes, cut to 196608, which is three
  // floors.
  return std::min(kStepBytes, fair - fair % kFloorBytes);
}

void SpaceReservation::cover(int descriptor, std::uint64_t end, std::uint64_t limit) noexcept {
  if (refused_ || descriptor < 0 || end <= reservedEnd_) return;
  const std::uint64_t step = share(descriptor);
  if (step < kFloorBytes) return;
  // Rounds up to a whole step: with 8 MiB steps, an end at 9 MiB reserves up to 16 MiB unless the
  // limit comes first.
  const std::uint64_t wanted = std::min((end + step - 1) / step * step, limit);
  // Reached when the limit is already covered; going on would ask for a length of zero or less.
  if (wanted <= reservedEnd_) return;
  attempted_ = true;
  const int refusal = reserve_(descriptor, static_cast<off_t>(reservedEnd_),
                               static_cast<off_t>(wanted - reservedEnd_));
  if (refusal != 0) {
    refused_ = true;
    return;
  }
  reservedEnd_ = wanted;
}

// A refusal cut short may also have left some space reserved.
void SpaceReservation::release(int descriptor) noexcept {
  stopCounting();
  if (!attempted_) return;
  giveBackTail(descriptor);
}

void SpaceReservation::giveBackTail(int descriptor) noexcept {
  if (descriptor < 0) return;
  struct stat status {};
  // The size read here is the size kept, so no write may extend the file before the truncation or
  // its bytes would be cut off.
  if (::fstat(descriptor, &status) != 0) return;
  int result = 0;
  do {
    result = ::ftruncate(descriptor, status.st_size);
  } while (result != 0 && errno == EINTR);
}

}  // namespace zx4
