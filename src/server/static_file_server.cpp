#include "server/static_file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/logging/log.hpp"
#include "common/paths.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

bool liesInside(const fs::path& path, const fs::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;
    if (pathPart == path.end() || *pathPart != *rootPart) return false;
  }
  return true;
}

// The whole file; throws with the system's reason (a folder included).
std::string readWholeFile(const fs::path& file) {
  const int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw std::system_error(errno, std::generic_category(), file.string());
  std::string content;
  struct stat status {};
  if (::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(handle);
    throw std::system_error(EISDIR, std::generic_category(), file.string());
  }
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(handle, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(handle);
      throw std::system_error(error, std::generic_category(), file.string());
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(handle);
  return content;
}

}  // namespace

StaticFileServer::StaticFileServer() : rootPath_(findStaticPath()) {
  if (rootPath_) {
    Log::server().info("Static files root", {{"path", rootPath_->string()}});
  } else {
    Log::server().warning("Static files folder not found");
  }
}

StaticFileServer::StaticFileServer(std::optional<fs::path> rootPath) : rootPath_(std::move(rootPath)) {}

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

HttpResponse StaticFileServer::serve(std::string_view path) const {
  if (!rootPath_) return HttpResponse::empty(HttpStatuses::notFound);
  const std::string_view relative = path.empty() || path == "/" ? "/index.html" : path;
  const fs::path root = rootPath_->lexically_normal();
  const fs::path joined = fs::path(rootPath_->string() + std::string(relative)).lexically_normal();
  if (!liesInside(joined, root)) return HttpResponse::empty(HttpStatuses::notFound);
  std::error_code error;
  if (!fs::exists(joined, error)) {
    Log::server().debug("File not found", {{"path", joined.string()}});
    return HttpResponse::empty(HttpStatuses::notFound);
  }
  HttpResponse response;
  try {
    response.body = readWholeFile(joined);
  } catch (const std::exception& failure) {
    Log::server().error("Error reading file", {{"path", joined.string()}, {"error", failure.what()}});
    return HttpResponse::empty(HttpStatuses::internalServerError);
  }
  response.headers.add("Content-Type", std::string(mimeType(joined)));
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
