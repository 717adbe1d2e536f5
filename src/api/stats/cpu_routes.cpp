/*
 * Serves the performance and diagnostics figures of the engine and their resets over HTTP. Each
 * route's lambda starts a coroutine on the shared status service, which reads or resets and
 * answers 200 with a serialized body. The current and the legacy statistics share one reading and
 * differ only in the form of the body.
 */
#include "api/stats/cpu_routes.hpp"

#include "api/stats/performance_counters.hpp"
#include "api/stats/stats_bodies.hpp"
#include "common/logging/log.hpp"
#include "engine/services/status_service.hpp"

namespace zx4 {
namespace {

// Each handler reads or resets in one synchronous stretch on the control
// strand, so the figures of one answer belong to one turn of the engine.

asio::awaitable<HTTPResponse> performanceStatistics(StatusService& status) {
  Log::api().debug("Getting performance stats");
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializePerformanceStatistics(readPerformance(status)));
}

// The reset comes before the answer is built, so an exception from it never yields the success
// body.
asio::awaitable<HTTPResponse> resetStatistics(StatusService& status) {
  Log::api().debug("Resetting performance stats");
  resetPerformanceStatistics(status);
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HTTPResponse> diagnostics(StatusService& status) {
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeDiagnostics(status.getDiagnostics()));
}

// Answers with the same body as the statistics reset, though it clears the diagnostics instead.
asio::awaitable<HTTPResponse> resetEngineDiagnostics(StatusService& status) {
  resetDiagnostics(status);
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HTTPResponse> legacyCpuStatistics(StatusService& status) {
  Log::api().debug("Getting CPU stats (legacy endpoint)");
  co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeLegacyCpuStatistics(readPerformance(status)));
}

}  // namespace

void registerCPURoutes(HTTPRouter& router, const APIServices& services) {
  // Copied so that the lambdas, which outlive this call, do not refer to the services argument.
  // The coroutines hold the service by reference, so it must live until they finish.
  const auto status = services.status;
  router.get("/api/stats", [status](HTTPRequest&) { return performanceStatistics(*status); });
  router.post("/api/stats/reset", [status](HTTPRequest&) { return resetStatistics(*status); });
  router.get("/api/engine/diagnostics", [status](HTTPRequest&) { return diagnostics(*status); });
  router.post("/api/engine/diagnostics/reset", [status](HTTPRequest&) { return resetEngineDiagnostics(*status); });
  router.get("/api/cpu/stats", [status](HTTPRequest&) { return legacyCpuStatistics(*status); });
}

}  // namespace zx4
