#include "server/transport/socket_input.hpp"

#include <sys/ioctl.h>

namespace zx4 {

std::size_t UnreadInput::bytes() const {
  std::lock_guard lock(mutex_);
  int bytes = 0;
  if (descriptor_ < 0 || ::ioctl(descriptor_, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

void UnreadInput::forget() {
  std::lock_guard lock(mutex_);
  descriptor_ = -1;
}

}  // namespace zx4
