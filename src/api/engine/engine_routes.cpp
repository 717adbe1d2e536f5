#include "api/engine/engine_routes.hpp"

#include "api/engine/engine_route_handlers.hpp"
#include "common/json/json_writer.hpp"
#include "common/process/shutdown_requester.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// Built outside the coroutines: g++ 12 cannot keep an initializer list in a
// coroutine frame.
std::string healthBody(const VersionInfo& version) {
  return JSONSerializer::serializeStatus("ok", {{"engine", "zx4-audio-engine"}, {"version", version.version}});
}

std::string versionBody(const VersionInfo& version) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("version", version.version)
      .member("commit", version.commit)
      .member("buildDate", version.buildDate)
      .endObject();
  return writer.take();
}

}  // namespace

namespace EngineRouteHandlers {

// The record is read once per process, so each answer is written once.
HTTPHandler health(const VersionInfo& version) {
  return [body = healthBody(version)](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, body);
  };
}

HTTPHandler version(const VersionInfo& version) {
  return [body = versionBody(version)](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, body);
  };
}

}  // namespace EngineRouteHandlers

// In the order of the route table.
void registerEngineRoutes(HTTPRouter& router, const APIServices& services) {
  using namespace EngineRouteHandlers;
  const std::shared_ptr<ShutdownRequester> lifecycle = services.lifecycle;
  router.get("/api/health", health(services.version));
  router.get("/api/version", version(services.version));
  router.get("/api/engine/restart", restartReadiness(services.tracks, services.status));
  router.post("/api/engine/restart", restartRequest(services.tracks, services.status, lifecycle));
  router.get("/api/engine/config", engineConfiguration(services.status, services.settings));
  router.put("/api/engine/config", writeWantedConfiguration(services.outputUnit, services.stateHub));
}

}  // namespace zx4
