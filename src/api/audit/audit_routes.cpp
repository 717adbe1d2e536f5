#include "api/audit/audit_routes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/logs/query_limit.hpp"
#include "common/json/json_writer.hpp"
#include "server/audit_logger.hpp"

namespace zx4 {
namespace {

constexpr std::int64_t kDefaultLimit = 100;

// The records as the file keeps them (absent optional fields left out, "/"
// written "\/"), joined into one array; "dropped" only once the day lost
// records (a full day file, or one that is not a regular file).
std::string auditBody(const std::vector<AuditLogger::Entry>& entries, std::uint64_t dropped) {
  std::string records = "[";
  for (const auto& entry : entries) {
    if (records.size() > 1) records += ',';
    records += AuditLogger::encode(entry);
  }
  records += ']';
  json::JSONWriter writer;
  writer.beginObject().key("entries").raw(records).member("count", entries.size());
  if (dropped > 0) writer.member("dropped", dropped);
  writer.endObject();
  return writer.take();
}

// The limit is passed on as asked: the logger brings it into 1...1000.
asio::awaitable<HTTPResponse> recentAudit(const HTTPRequest& request, AuditLogger& logger) {
  const auto query = QueryParser::parse(request.query);
  std::optional<std::string> since;
  if (const auto found = query.find("since"); found != query.end()) since = found->second;
  const auto limit = queryLimit(query).value_or(kDefaultLimit);
  auto reading = logger.recent(std::move(since), limit);
  const auto entries = co_await std::move(reading);
  co_return HTTPResponse::json(HTTPStatuses::ok, auditBody(entries, logger.droppedToday()));
}

}  // namespace

void registerAuditRoutes(HTTPRouter& router, const ApiServices& services) {
  const auto logger = services.auditLogger;
  router.get("/api/audit/recent", [logger](HTTPRequest& request) { return recentAudit(request, *logger); });
}

}  // namespace zx4
