// Validate and mkdir: a check of one folder and the creation of one folder,
// both made through the folder that holds it, opened without following
// links, so what was checked is what is measured or created in.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "api/filesystem/filesystem_actions.hpp"
#include "api/filesystem/filesystem_answers.hpp"
#include "api/filesystem/no_follow_open.hpp"
#include "api/filesystem/path_admission.hpp"
#include "common/logging/log.hpp"
#include "common/unique_fd.hpp"

namespace zx4::FilesystemRoutes {
namespace {

// The bytes an unprivileged writer may still use on the item's volume; 0
// when they cannot be read.
std::uint64_t freeBytes(const HeldItem& item) {
  const UniqueFd opened(::openat(item.parent.get(), item.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct statvfs volume {};
  if (!opened.valid() || ::fstatvfs(opened.get(), &volume) != 0) return 0;
  return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

// 0 when a folder stands at the item afterwards, else the errno of the
// failure: EEXIST when something other than a folder (a file, a link, even
// one to nothing) is already there.
int createIn(const HeldItem& item) {
  if (::mkdirat(item.parent.get(), item.name.c_str(), 0777) == 0) return 0;
  const int error = errno;
  if (error != EEXIST) return error;
  struct stat status {};
  if (::fstatat(item.parent.get(), item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    return 0;
  }
  return error;
}

}  // namespace

HTTPResponse validateFolder(const std::string& requested) {
  auto admission = admitPath(requested, "validate");
  if (!admission.path) return std::move(admission.refusal);
  Validation validation;
  validation.path = admission.path->canonical.string();
  const HeldItem item = openHolder(admission.path->canonical);
  struct stat status {};
  if (item.error != 0 || ::fstatat(item.parent.get(), item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return validationAnswer(validation);
  }
  validation.exists = true;
  validation.isDirectory = S_ISDIR(status.st_mode);
  validation.isWritable = mayAccess(item, W_OK);
  validation.freeSpaceBytes = freeBytes(item);
  return validationAnswer(validation);
}

HTTPResponse makeFolder(const std::string& requested) {
  auto admission = admitPath(requested, "mkdir");
  if (!admission.path) return std::move(admission.refusal);
  const auto& folder = admission.path->canonical;
  const std::string parent = folder.parent_path().string();
  const HeldItem item = openHolder(folder);
  if (item.error != 0 || ::faccessat(item.parent.get(), ".", W_OK, AT_EACCESS) != 0) {
    return pathError(HTTPStatuses::forbidden, "Cannot write to parent directory", parent);
  }
  const int error = createIn(item);
  if (error == EEXIST) return pathError(HTTPStatuses::badRequest, "Path is not a directory", folder.string());
  if (error != 0) {
    const std::string description = errorText(error);
    Log::api().error("Failed to create directory", {{"path", requested}, {"error", description}});
    return failure("Failed to create directory", description);
  }
  Log::api().info("Created directory", {{"path", folder.string()}});
  return createdAnswer(folder.string());
}

}  // namespace zx4::FilesystemRoutes
