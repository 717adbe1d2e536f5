#include "api/stats/cpu_routes.hpp"

#include "api/stats/performance_counters.hpp"
#include "api/stats/stats_bodies.hpp"
#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {
namespace {

// Each handler reads or resets in one synchronous stretch on the control
// strand, so the figures of one answer belong to one turn of the engine.

asio::awaitable<HttpResponse> performanceStatistics(AudioEngine& engine) {
  Log::api().debug("Getting performance stats");
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializePerformanceStatistics(readPerformance(engine)));
}

asio::awaitable<HttpResponse> resetStatistics(AudioEngine& engine) {
  Log::api().debug("Resetting performance stats");
  resetPerformanceStatistics(engine);
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HttpResponse> diagnostics(AudioEngine& engine) {
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeDiagnostics(engine.getDiagnostics()));
}

asio::awaitable<HttpResponse> resetEngineDiagnostics(AudioEngine& engine) {
  resetDiagnostics(engine);
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeResetDone());
}

asio::awaitable<HttpResponse> legacyCpuStatistics(AudioEngine& engine) {
  Log::api().debug("Getting CPU stats (legacy endpoint)");
  co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeLegacyCpuStatistics(readPerformance(engine)));
}

}  // namespace

void registerCPURoutes(HttpRouter& router, const ApiServices& services) {
  const auto engine = services.engine;
  router.get("/api/stats", [engine](HttpRequest&) { return performanceStatistics(*engine); });
  router.post("/api/stats/reset", [engine](HttpRequest&) { return resetStatistics(*engine); });
  router.get("/api/engine/diagnostics", [engine](HttpRequest&) { return diagnostics(*engine); });
  router.post("/api/engine/diagnostics/reset", [engine](HttpRequest&) { return resetEngineDiagnostics(*engine); });
  router.get("/api/cpu/stats", [engine](HttpRequest&) { return legacyCpuStatistics(*engine); });
}

}  // namespace zx4
