/*
 * Connects the four filesystem routes to their actions. A handler takes what it needs from the
 * request first, answers a missing path at once, and otherwise awaits the action on the blocking
 * pool. The work owns its copy of the path, so the pool thread never touches the request.
 */
#include "api/filesystem/filesystem_routes.hpp"

#include <optional>
#include <string>

#include "api/filesystem/filesystem_actions.hpp"
#include "api/filesystem/filesystem_answers.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "server/query_parser.hpp"

namespace zx4 {
namespace {

using namespace FilesystemRoutes;

using Action = HTTPResponse (*)(const std::string&);

// The "path" of the query; a key with an empty value counts as none.
std::optional<std::string> requestedPath(const HTTPRequest& request) {
  const auto query = QueryParser::parse(request.query);
  const auto found = query.find("path");
  if (found == query.end()) return std::nullopt;
  // Returns a copy, since `query` ends with this function.
  return found->second;
}

// Every route reads the disk, so its work runs on the blocking pool.
HTTPHandler onPool(BlockingPool* pool, Action action, bool pathRequired) {
  return [pool, action, pathRequired](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    auto requested = requestedPath(request);
    if (!requested && pathRequired) co_return missingPath();
    auto work = [action, requested = std::move(requested)]() {
      // The default is looked up inside the work because finding the Documents folder may touch
      // the disk too.
      return action(requested ? *requested : defaultBrowsePath());
    };
    co_return co_await pool->run(std::move(work));
  };
}

HTTPHandler volumesOnPool(BlockingPool* pool) {
  return [pool](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    auto work = [] { return volumes(); };
    co_return co_await pool->run(std::move(work));
  };
}

}  // namespace

void registerFilesystemRoutes(HTTPRouter& router, const APIServices& services) {
  BlockingPool* pool = services.blockingPool;
  auto filesystem = router.group("api/filesystem");
  // Browse alone may be called without a path, so only it can reach defaultBrowsePath.
  filesystem.get("browse", onPool(pool, browse, false));
  filesystem.get("volumes", volumesOnPool(pool));
  filesystem.post("mkdir", onPool(pool, makeFolder, true));
  filesystem.get("validate", onPool(pool, validateFolder, true));
}

}  // namespace zx4
