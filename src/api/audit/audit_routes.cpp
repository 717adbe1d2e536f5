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
// written "\/"), in one array; "dropped" only once the day lost records (a
// full day file, or one that is not a regular file).
std::string auditBody(const std::vector<AuditLogger::Entry>& entries, std::uint64_t dropped) {
  json::JSONWriter writer(json::Solidus::escaped);
  writer.beginObject().key("entries").beginArray();
  for (const auto& entry : entries) AuditLogger::encode(writer, entry);
  writer.endArray().member("count", entries.size());
  if (dropped > 0) writer.member("dropped", dropped);
  writer.endObject();
  return writer.take();
}

// The limit is passed on as asked: the logger brings it into 1...1000. A
// thousand long records make megabytes of answer, so it is written on the
// pool rather than on the control strand, in the task that reads the
// records (see AuditLogger::recent).
asio::awaitable<HTTPResponse> recentAudit(const HTTPRequest& request, AuditLogger& logger) {
  const auto query = QueryParser::parse(request.query);
  std::optional<std::string> since;
  if (const auto found = query.find("since"); found != query.end()) since = found->second;
  const auto limit = queryLimit(query).value_or(kDefaultLimit);
  auto body = co_await logger.recent(std::move(since), limit, [&logger](const std::vector<AuditLogger::Entry>& entries) {
    return auditBody(entries, logger.droppedToday());
  });
  co_return HTTPResponse::json(HTTPStatuses::ok, std::move(body));
}

}  // namespace

void registerAuditRoutes(HTTPRouter& router, const APIServices& services) {
  const auto logger = services.auditLogger;
  router.get("/api/audit/recent", [logger](HTTPRequest& request) { return recentAudit(request, *logger); });
}

}  // namespace zx4
