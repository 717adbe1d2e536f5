#include "support/private_shm.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <mutex>

namespace zx4::test {

bool enterPrivateShm() {
  static std::once_flag once;
  static bool entered = false;
  std::call_once(once, [] {
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    entered = ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") == 0;
  });
  return entered;
}

}  // namespace zx4::test
