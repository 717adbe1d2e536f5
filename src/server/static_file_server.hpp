#pragma once
// The browser UI: files from the "static" folder installed with the
// executable (never the working folder). The folder is chosen once, when
// the server is built; files are read anew on every request. Every failure
// is an answer: 404 when there is no folder, no file or the path leaves the
// folder, 500 when the file cannot be read; their bodies are empty.
//
// Only regular files of bounded size inside the folder are served: a link
// planted in the folder (to a file or to a folder), a FIFO or a device is
// not found, and none of them can make a request wait.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"
#include "server/static_file_cache.hpp"

namespace zx4 {

class StaticFileServer {
 public:
  // Finds the folder and logs where it is, or that there is none.
  StaticFileServer();
  // Serves `rootPath` as it is (none: no folder).
  explicit StaticFileServer(std::optional<std::filesystem::path> rootPath,
                            StaticFileCache::Clock clock = std::chrono::system_clock::now);

  // The first candidate folder that holds "index.html".
  static std::optional<std::filesystem::path> findStaticPath();
  // <exe>/resources/static, then <exe>/../share/zx4/static.
  static std::vector<std::filesystem::path> candidateFolders();

  const std::optional<std::filesystem::path>& rootPath() const { return rootPath_; }

  // Answers GET `path` (as in the request target, not percent-decoded); a
  // path that comes back to the folder itself ("/a/..") is answered as "/".
  // Reads the whole file: call it from the blocking pool.
  HTTPResponse serve(std::string_view path) const;
  // The answer for GET `path` from the cache, when it holds the file and the
  // file is unchanged; none means `serve` must read it. Opens no file and
  // reads none, so any thread may ask.
  std::optional<HTTPResponse> serveCached(std::string_view path) const;

  // Larger files are not served: the whole file is held in memory.
  static constexpr std::uintmax_t kMaxFileBytes = 64 * 1024 * 1024;

  // The Content-Type for the file's extension, case-insensitive.
  static std::string_view mimeType(const std::filesystem::path& file);

 private:
  struct Target;
  std::optional<Target> target(std::string_view path) const;

  std::optional<std::filesystem::path> rootPath_;
  std::unique_ptr<StaticFileCache> cache_;
};

}  // namespace zx4
