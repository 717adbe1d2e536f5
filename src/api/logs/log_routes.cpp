#include "api/logs/log_routes.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "api/logs/query_limit.hpp"
#include "api/serializers/log_serializer.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log_buffer.hpp"

namespace zx4 {
namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

std::optional<std::string_view> filter(const QueryParser::Query& query, std::string_view key) {
  const auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

// A limit that is no number reads the default; any number is brought into
// 1...500, so "0" still answers the newest record.
std::size_t recordLimit(const QueryParser::Query& query) {
  const auto limit = queryLimit(query).value_or(kDefaultLimit);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxLimit));
}

asio::awaitable<HTTPResponse> recentLogs(const HTTPRequest& request, const LogBuffer& ring) {
  const auto query = QueryParser::parse(request.query);
  const auto records = ring.getRecent(recordLimit(query), filter(query, "level"), filter(query, "module"));
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeLogs(records));
}

// The ring is read twice, as two separate reads: a record added in between
// makes "lastId" one ahead of what "count" holds.
asio::awaitable<HTTPResponse> ringState(const LogBuffer& ring) {
  const auto count = ring.logCount();
  const auto lastId = ring.lastId();
  json::JSONWriter writer;
  writer.beginObject()
      .member("count", count)
      .member("lastId", lastId)
      .member("capacity", LogBuffer::kCapacity)
      .endObject();
  co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
}

}  // namespace

void registerLogRoutes(HTTPRouter& router, const APIServices& services) {
  const LogBuffer* ring = services.logRing;
  router.get("/api/logs", [ring](HTTPRequest& request) { return recentLogs(request, *ring); });
  router.get("/api/logs/stats", [ring](HTTPRequest&) { return ringState(*ring); });
}

}  // namespace zx4
