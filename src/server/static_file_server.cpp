#include "server/static_file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// The names of `path` below `root`, or none when it does not lie inside.
std::optional<std::vector<std::string>> namesBelow(const fs::path& path, const fs::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;
    if (pathPart == path.end() || *pathPart != *rootPart) return std::nullopt;
  }
  std::vector<std::string> names;
  for (; pathPart != path.end(); ++pathPart) {
    if (!pathPart->empty()) names.push_back(pathPart->string());
  }
  return names;
}

// What lies at a requested path, as far as serving it goes.
enum class Found { file, missing, folder, notServed, failed };

struct Opened {
  Found found;
  UniqueFd file;
  std::string reason;  // why it is not served, or the system's error
  struct stat status {};
};

Opened outcome(Found found, std::string reason = {}) { return {found, UniqueFd(), std::move(reason), {}}; }

// An open that failed: a missing name (or a file where a folder should be,
// or a name longer than the system allows) is not found, a link (ELOOP) is
// not served, anything else is an error.
Opened openFailure(int error) {
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return outcome(Found::missing);
  if (error == ELOOP) return outcome(Found::notServed, "a link");
  return outcome(Found::failed, std::strerror(error));
}

// The last name of the path, inside `folder`, opened without following a
// link (see common/regular_file.hpp).
Opened openFileIn(int folder, const std::string& name, bool wantsFolder) {
  RegularFile opened = openRegularFile(folder, name, StaticFileServer::kMaxFileBytes, LastLink::refused);
  using Outcome = RegularFile::Outcome;
  if (opened.outcome == Outcome::failed) return openFailure(opened.error);
  if (opened.outcome == Outcome::folder) return outcome(Found::folder, std::strerror(EISDIR));
  if (wantsFolder) return outcome(Found::missing);
  if (opened.outcome == Outcome::notRegular) return outcome(Found::notServed, "not a regular file");
  if (opened.outcome == Outcome::tooLarge) return outcome(Found::notServed, "larger than the size limit");
  return {Found::file, std::move(opened.file), {}, opened.status};
}

// Walks from the root folder to the file one name at a time, refusing a
// link at every step, so that nothing planted in the folder (a link to a
// file or to a folder) leads outside it.
Opened openBelow(const fs::path& root, const std::vector<std::string>& names, bool wantsFolder) {
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return openFailure(errno);
  if (names.empty()) return outcome(Found::folder, std::strerror(EISDIR));
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    UniqueFd next(::openat(folder.get(), names[index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return openFailure(errno);
    folder = std::move(next);
  }
  return openFileIn(folder.get(), names.back(), wantsFolder);
}

// The content of an opened file, within the size limit (the file may grow
// while it is read); throws with the system's reason.
std::string readAll(int file) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file, buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > StaticFileServer::kMaxFileBytes) throw std::system_error(EFBIG, std::generic_category());
  }
}

// Keeps what was read when the file still carries the stamp it had when it
// was opened, so that a file written meanwhile is never kept.
void keepIfUnchanged(StaticFileCache& cache, const std::string& key, const Opened& opened, const std::string& body,
                     std::string_view type) {
  struct stat after {};
  if (::fstat(opened.file.get(), &after) != 0) return;
  const FileStamp stamp = FileStamp::of(opened.status);
  if (!(FileStamp::of(after) == stamp) || static_cast<off_t>(body.size()) != stamp.size) return;
  cache.store(key, stamp, body, type);
}

}  // namespace

// A request target resolved inside the folder.
struct StaticFileServer::Target {
  fs::path root;
  fs::path joined;
  std::vector<std::string> names;
};

StaticFileServer::StaticFileServer() : rootPath_(findStaticPath()), cache_(std::make_unique<StaticFileCache>()) {
  if (rootPath_) {
    Log::server().info("Static files root", {{"path", rootPath_->string()}});
  } else {
    Log::server().warning("Static files folder not found");
  }
}

StaticFileServer::StaticFileServer(std::optional<fs::path> rootPath, StaticFileCache::Clock clock)
    : rootPath_(std::move(rootPath)), cache_(std::make_unique<StaticFileCache>(std::move(clock))) {}

std::vector<fs::path> StaticFileServer::candidateFolders() {
  const fs::path executable = paths::executableDirectory();
  return {paths::resourceDirectory() / "static", executable.parent_path() / "share" / "zx4" / "static"};
}

std::optional<fs::path> StaticFileServer::findStaticPath() {
  for (const auto& folder : candidateFolders()) {
    std::error_code error;
    if (fs::exists(folder / "index.html", error)) return folder.lexically_normal();
  }
  return std::nullopt;
}

std::optional<StaticFileServer::Target> StaticFileServer::target(std::string_view path) const {
  if (!rootPath_) return std::nullopt;
  const std::string_view relative = path.empty() || path == "/" ? "/index.html" : path;
  Target target{rootPath_->lexically_normal(), fs::path(rootPath_->string() + std::string(relative)).lexically_normal(),
                {}};
  auto names = namesBelow(target.joined, target.root);
  if (!names) return std::nullopt;
  // A path that comes back to the folder itself ("/a/..") names what "/" does.
  if (names->empty()) return this->target("/");
  target.names = std::move(*names);
  return target;
}

std::optional<HTTPResponse> StaticFileServer::serveCached(std::string_view path) const {
  const auto found = target(path);
  if (!found || found->joined.filename().empty()) return std::nullopt;
  auto hit = cache_->find(found->joined.string(), found->root.string(), found->names);
  if (!hit) return std::nullopt;
  HTTPResponse response;
  response.body = std::move(hit->body);
  response.headers.add("Content-Type", std::string(hit->contentType));
  return response;
}

HTTPResponse StaticFileServer::serve(std::string_view path) const {
  const auto found = target(path);
  if (!found) return HTTPResponse::empty(HTTPStatuses::notFound);
  const fs::path& joined = found->joined;
  Opened opened = openBelow(found->root, found->names, joined.filename().empty());
  switch (opened.found) {
    case Found::missing:
      Log::server().debug("File not found", {{"path", joined.string()}});
      return HTTPResponse::empty(HTTPStatuses::notFound);
    case Found::notServed:
      Log::server().debug("File not served", {{"path", joined.string()}, {"reason", opened.reason}});
      return HTTPResponse::empty(HTTPStatuses::notFound);
    case Found::folder:
    case Found::failed:
      Log::server().error("Error reading file", {{"path", joined.string()}, {"error", opened.reason}});
      return HTTPResponse::empty(HTTPStatuses::internalServerError);
    case Found::file:
      break;
  }
  HTTPResponse response;
  try {
    response.body = readAll(opened.file.get());
  } catch (const std::exception& failure) {
    Log::server().error("Error reading file", {{"path", joined.string()}, {"error", failure.what()}});
    return HTTPResponse::empty(HTTPStatuses::internalServerError);
  }
  const std::string_view type = mimeType(joined);
  response.headers.add("Content-Type", std::string(type));
  keepIfUnchanged(*cache_, joined.string(), opened, response.body, type);
  return response;
}

std::string_view StaticFileServer::mimeType(const fs::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "html") return "text/html; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "js") return "application/javascript; charset=utf-8";
  if (extension == "json") return "application/json";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "ico") return "image/x-icon";
  if (extension == "woff") return "font/woff";
  if (extension == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace zx4
