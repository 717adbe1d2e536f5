/*
 * Turns folders on disk into DirectoryEntry lists. Both the listing of one folder and the
 * gathering of volumes pull names from a directory stream and look each name up relative to a
 * descriptor of that folder, not through its full path. The errno of a failed step travels in an
 * int passed by reference, where 0 means that the stream simply ended. A listing is sorted and is
 * dropped whole on an error, while the volumes keep their order and whatever was gathered before a
 * failure.
 */
#include "api/filesystem/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "api/filesystem/no_follow_open.hpp"
#include "common/json/json_helpers.hpp"
#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "common/text/unicode_text.hpp"
#include "common/unique_fd.hpp"
#include "server/path_validator.hpp"

namespace zx4::FilesystemRoutes {
namespace {

namespace fs = std::filesystem;

// closedir also closes the descriptor that the stream took over in openStream.
struct CloseStream {
  void operator()(DIR* stream) const { ::closedir(stream); }
};
using FolderStream = std::unique_ptr<DIR, CloseStream>;

// A stream over the folder's items; takes a descriptor of its own, so the
// caller's stays open.
FolderStream openStream(int folder, int& error) {
  // The caller's descriptor may be O_PATH, which cannot be read from, and a duplicate would have
  // the same limit; opening "." relative to it gives a readable one for the same folder.
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) {
    error = errno;
    return FolderStream();
  }
  // `own` keeps the descriptor until fdopendir has succeeded, so a failure closes it on return.
  // Releasing it only afterwards keeps it from being closed twice.
  DIR* stream = ::fdopendir(own.get());
  if (stream == nullptr) {
    error = errno;
    return FolderStream();
  }
  own.release();  // the stream closes it now
  return FolderStream(stream);
}

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Only tv_sec is used, so a change at 1700000000.9 is reported as 1700000000.
std::string modifiedText(const struct stat& status) {
  const auto seconds = std::chrono::seconds(status.st_mtim.tv_sec);
  return JSONHelpers::iso8601Basic(JSONHelpers::TimePoint(seconds));
}

bool accessible(int folder, const char* name, int mode) {
  return ::faccessat(folder, name, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// The next item's name, none at the end; `error` set when the read fails.
const char* nextName(DIR* stream, int& error) {
  // readdir returns null both at the end and on failure, and leaves errno alone at the end.
  // Without this reset an older errno would pass for a read error.
  errno = 0;
  const dirent* item = ::readdir(stream);
  if (item == nullptr) {
    error = errno;
    return nullptr;
  }
  return item->d_name;
}

// The items of one volume folder that are folders; false when its read
// failed (logged), which ends the gathering.
bool appendVolumes(const fs::path& folder, std::vector<DirectoryEntry>& entries) {
  UniqueFd descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int error = descriptor.valid() ? 0 : errno;
  // Returning true lets listVolumes go on to the next volume folder.
  if (error == ENOENT) return true;
  FolderStream stream = error == 0 ? openStream(descriptor.get(), error) : FolderStream();
  while (stream) {
    const char* name = nextName(stream.get(), error);
    if (name == nullptr) break;
    if (isDotOrDotDot(name)) continue;
    struct stat status {};
    if (::fstatat(descriptor.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      break;
    }
    if (!S_ISDIR(status.st_mode)) continue;
    // The first two flags are isDirectory, known from the test above, and isReadable, which is set
    // without asking the system; only the write right is looked up.
    entries.push_back({name, (folder / name).string(), true, true,
                       accessible(descriptor.get(), name, W_OK), std::nullopt, std::nullopt});
  }
  if (error == 0) return true;
  Log::api().warning("Failed to list volumes", {{"error", errorText(error)}});
  return false;
}

DirectoryEntry namedPlace(std::string name, const fs::path& path) {
  return {std::move(name), path.string(), true, true, ::access(path.c_str(), W_OK) == 0, std::nullopt, std::nullopt};
}

}  // namespace

void sortEntries(std::vector<DirectoryEntry>& entries) {
  std::vector<std::pair<std::string, DirectoryEntry>> keyed;
  keyed.reserve(entries.size());
  // The folded key is built before emplace_back moves the entry, so the name is still intact when
  // it is read. Folding once per entry also spares the comparisons from doing it again.
  for (auto& entry : entries) keyed.emplace_back(UnicodeText::caseFolded(entry.name), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.isDirectory != b.second.isDirectory) return a.second.isDirectory;
    // The keys are compared as plain strings, so "Beta" follows "alpha", but "file10" comes before
    // "file2".
    return a.first < b.first;
  });
  for (std::size_t index = 0; index < keyed.size(); ++index) entries[index] = std::move(keyed[index].second);
}

Listing listFolder(int folder, const fs::path& folderPath) {
  Listing listing;
  FolderStream stream = openStream(folder, listing.error);
  while (stream) {
    const char* name = nextName(stream.get(), listing.error);
    if (name == nullptr) break;
    if (name[0] == '.') continue;
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the read named it
      listing.error = errno;
      break;
    }
    DirectoryEntry entry{name, (folderPath / name).string(), S_ISDIR(status.st_mode),
                         accessible(folder, name, R_OK), accessible(folder, name, W_OK), std::nullopt,
                         modifiedText(status)};
    // A link counts as a non-folder here, so it gets a size: the length of its target text, not
    // the size of the target.
    if (!entry.isDirectory) entry.size = static_cast<std::uint64_t>(status.st_size);
    listing.entries.push_back(std::move(entry));
  }
  if (listing.error != 0) {
    listing.entries.clear();
    return listing;
  }
  sortEntries(listing.entries);
  return listing;
}

std::vector<DirectoryEntry> listVolumes() {
  std::vector<DirectoryEntry> entries{namedPlace("Home", paths::homeDirectory())};
  if (auto documents = PathValidator::existingDocumentsDirectory()) entries.push_back(namedPlace("Documents", *documents));
  for (const auto& folder : PathValidator::volumeFolders()) {
    if (!appendVolumes(folder, entries)) break;
  }
  return entries;
}

}  // namespace zx4::FilesystemRoutes
