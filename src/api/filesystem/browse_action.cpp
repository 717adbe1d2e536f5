// Browse and volumes: the two routes that only read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/filesystem/directory_listing.hpp"
#include "api/filesystem/filesystem_actions.hpp"
#include "api/filesystem/filesystem_answers.hpp"
#include "api/filesystem/no_follow_open.hpp"
#include "api/filesystem/path_admission.hpp"
#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "server/path_validator.hpp"

namespace zx4::FilesystemRoutes {
namespace {

namespace fs = std::filesystem;

// Logs the errno's description with the path, then sends the same description to the client as a
// 500.
HTTPResponse readFailure(const std::string& path, int error) {
  const std::string description = errorText(error);
  Log::api().error("Failed to browse directory", {{"path", path}, {"error", description}});
  return failure("Failed to read directory", description);
}

// The refusal for a folder that could not be reached or opened.
HTTPResponse unreachable(const std::string& path, int error) {
  // Only a lack of rights gives 403. The three codes below mean that the resolved path no longer
  // leads to a folder (ELOOP stands for a link on the way), so the client gets 404; other codes
  // end as 500.
  if (error == EACCES || error == EPERM) return pathError(HTTPStatuses::forbidden, "Permission denied", path);
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
    return pathError(HTTPStatuses::notFound, "Path not found", path);
  }
  return readFailure(path, error);
}

}  // namespace

std::string defaultBrowsePath() {
  if (auto documents = PathValidator::existingDocumentsDirectory()) return documents->string();
  return paths::homeDirectory().string();
}

HTTPResponse browse(const std::string& requested) {
  auto admission = admitPath(requested, "browse");
  if (!admission.path) return std::move(admission.refusal);
  const fs::path& folder = admission.path->canonical;
  const std::string path = folder.string();

  const HeldItem item = openHolder(folder);
  // This check comes first because the descriptor and name in `item` are usable only when its
  // error is 0.
  if (item.error != 0) return unreachable(path, item.error);
  struct stat status {};
  if (::fstatat(item.parent.get(), item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return unreachable(path, errno);
  }
  // A link here was put in place after the path was resolved.
  if (S_ISLNK(status.st_mode)) return unreachable(path, ELOOP);
  if (!S_ISDIR(status.st_mode)) return pathError(HTTPStatuses::badRequest, "Path is not a directory", path);
  // An O_PATH open needs no read right on the folder itself, so without this test an unreadable
  // folder would fail later, inside listFolder, and be answered 500 instead of 403.
  if (!mayAccess(item, R_OK)) return unreachable(path, EACCES);

  // O_DIRECTORY together with O_NOFOLLOW makes the open fail if the item was swapped for a link or
  // a file after the fstatat above.
  const UniqueFd opened(::openat(item.parent.get(), item.name.c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) return unreachable(path, errno);
  Listing listing = listFolder(opened.get(), folder);
  if (listing.error != 0) return readFailure(path, listing.error);

  BrowseResponse response;
  response.path = path;
  // The parent_path of "/" is "/" again, so the root is left without a parent; "/srv/music"
  // reports "/srv".
  if (folder != folder.root_path()) response.parent = folder.parent_path().string();
  response.entries = std::move(listing.entries);
  response.canWrite = mayAccess(item, W_OK);
  return browseAnswer(response);
}

HTTPResponse volumes() { return volumesAnswer(listVolumes()); }

}  // namespace zx4::FilesystemRoutes
