#pragma once
// Mounts of a test process's own. Root passes every permission check, so a
// full disk is made for real: a small tmpfs mounted in a mount namespace
// private to the test process, gone with it.

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/temporary_folder.hpp"

namespace zx4::test {

// Once per process: the calling thread (and the threads and processes it
// starts from then on) leave the system's mount namespace for a copy whose
// mounts stay private. False where the system does not allow it (not root).
inline bool enterPrivateMounts() {
  static std::once_flag once;
  static bool entered = false;
  std::call_once(once, [] {
    entered = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  });
  return entered;
}

// A file system of `bytes` in a fresh temporary folder.
class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes) : folder_("zx4-disk") {
    const std::string options = "mode=0700,size=" + std::to_string(bytes);
    mounted_ = enterPrivateMounts() &&
               ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

 private:
  TemporaryFolder folder_;
  bool mounted_ = false;
};

}  // namespace zx4::test
