#include "api/stats/cpu_routes.hpp"

#include "api/stats/performance_counters.hpp"
#include "api/stats/stats_bodies.hpp"
#include "common/logging/log.hpp"
#include "engine/services/status_service.hpp"

namespace zx4 {
namespace {

// Each handler reads or resets in one synchronous stretch on the control
// strand, so the figures of one answer belong to one turn of the engine.

asio::awaitable<HttpResponse> performanceStatistics(StatusService& status) {
  Log::api().debug("Getting performance stats");
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializePerformanceStatistics(readPerformance(status)));
}

asio::awaitable<HttpResponse> resetStatistics(StatusService& status) {
  Log::api().debug("Resetting performance stats");
  resetPerformanceStatistics(status);
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HttpResponse> diagnostics(StatusService& status) {
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeDiagnostics(status.getDiagnostics()));
}

asio::awaitable<HttpResponse> resetEngineDiagnostics(StatusService& status) {
  resetDiagnostics(status);
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HttpResponse> legacyCpuStatistics(StatusService& status) {
  Log::api().debug("Getting CPU stats (legacy endpoint)");
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeLegacyCpuStatistics(readPerformance(status)));
}

}  // namespace

void registerCPURoutes(HttpRouter& router, const ApiServices& services) {
  const auto status = services.status;
  router.get("/api/stats", [status](HttpRequest&) { return performanceStatistics(*status); });
  router.post("/api/stats/reset", [status](HttpRequest&) { return resetStatistics(*status); });
  router.get("/api/engine/diagnostics", [status](HttpRequest&) { return diagnostics(*status); });
  router.post("/api/engine/diagnostics/reset", [status](HttpRequest&) { return resetEngineDiagnostics(*status); });
  router.get("/api/cpu/stats", [status](HttpRequest&) { return legacyCpuStatistics(*status); });
}

}  // namespace zx4
