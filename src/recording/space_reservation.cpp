#include "recording/space_reservation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

void SpaceReservation::cover(int descriptor, std::uint64_t end, std::uint64_t limit) noexcept {
  if (refused_ || descriptor < 0 || end <= reservedEnd_) return;
  const std::uint64_t steps = (end + kStepBytes - 1) / kStepBytes;
  const std::uint64_t wanted = std::min(steps * kStepBytes, limit);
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
  if (!attempted_) return;
  giveBackTail(descriptor);
}

void SpaceReservation::giveBackTail(int descriptor) noexcept {
  if (descriptor < 0) return;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return;
  int result = 0;
  do {
    result = ::ftruncate(descriptor, status.st_size);
  } while (result != 0 && errno == EINTR);
}

void SpaceReservation::reset() noexcept {
  reservedEnd_ = 0;
  refused_ = false;
  attempted_ = false;
}

}  // namespace zx4
