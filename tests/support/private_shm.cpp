/*
 * Covers /dev/shm with a tmpfs once per process, after entering the private mount namespace that
 * hides it from the system.
 */
#include "support/private_shm.hpp"

#include <sys/mount.h>

#include <mutex>

#include "support/private_mounts.hpp"

namespace zx4::test {

bool enterPrivateShm() {
  static std::once_flag once;
  static bool entered = false;
  std::call_once(once, [] {
    entered = enterPrivateMounts() &&
              ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") == 0;
  });
  return entered;
}

}  // namespace zx4::test
