/*
 * Opens a name in three steps: look at it, open it, look again at what was opened. The path
 * overload opens the parent folder and leaves the last name to the folder overload.
 */
#include "common/regular_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace zx4 {
namespace {

RegularFile outcome(RegularFile::Outcome kind, int error = 0) { return {kind, UniqueFd(), {}, error}; }

}  // namespace

RegularFile openRegularFile(int folder, const std::string& name, std::uintmax_t maxBytes, LastLink link) {
  const bool refuseLink = link == LastLink::refused;
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW a link is described itself, so a refused link already present ends as
  // `notRegular`; ELOOP comes from the open, if the link appears in between.
  if (::fstatat(folder, name.c_str(), &status, refuseLink ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return outcome(RegularFile::Outcome::failed, errno);
  }
  if (S_ISDIR(status.st_mode)) return outcome(RegularFile::Outcome::folder);
  if (!S_ISREG(status.st_mode)) return outcome(RegularFile::Outcome::notRegular);
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0)));
  if (!file) return outcome(RegularFile::Outcome::failed, errno);
  if (::fstat(file.get(), &status) != 0) return outcome(RegularFile::Outcome::failed, errno);
  if (!S_ISREG(status.st_mode)) return outcome(RegularFile::Outcome::notRegular);
  // The limit is inclusive: with maxBytes 1024, a file of 1024 bytes opens and one of 1025 is too
  // large.
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) return {RegularFile::Outcome::tooLarge, UniqueFd(), status, 0};
  return {RegularFile::Outcome::opened, std::move(file), status, 0};
}

RegularFile openRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes, LastLink link) {
  // A bare name such as "a.json" has no parent, and opening an empty path would fail.
  const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return outcome(RegularFile::Outcome::failed, errno);
  return openRegularFile(folder.get(), path.filename().string(), maxBytes, link);
}

}  // namespace zx4
