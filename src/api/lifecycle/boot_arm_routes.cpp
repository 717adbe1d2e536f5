/*
 * Serves the auto-arm setting and the boot-arm report. A PUT runs through updateSetting, which
 * parses the body, picks out the Boolean, waits for the settings service and only then broadcasts
 * the change and answers. A body refused on the way is answered 400 before the service or the hub
 * is touched.
 */
#include "api/lifecycle/boot_arm_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "api/live/report_serializers.hpp"
#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "engine/services/status_service.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// GET and PUT both answer with this object, so a client reads one shape from either.
std::string settingBody(bool autoArmOnBoot) {
  json::JSONWriter writer;
  writer.beginObject().member("autoArmOnBoot", autoArmOnBoot).endObject();
  return writer.take();
}

HTTPResponse invalidBody(const std::exception& error) {
  Log::api().warning("Failed to update auto-arm preference", {{"error", error.what()}});
  return HTTPResponse::json(HTTPStatuses::badRequest,
                            JSONSerializer::serializeErrorMessage(std::string("Invalid request body: ") + error.what()));
}

// Only an object or an array is a body; a bare scalar is a parse error.
nlohmann::json parseBody(const std::string& body) {
  auto document = nlohmann::json::parse(body);
  // The parser itself accepts a bare true, which is refused here. An array passes and is refused
  // later by requestedSetting, so "[]" is answered as a missing field and "true" as an invalid
  // body.
  if (!document.is_object() && !document.is_array()) {
    throw std::invalid_argument("the top level of the body is neither an object nor an array");
  }
  return document;
}

// The Boolean asked for, or none when the body does not carry one.
std::optional<bool> requestedSetting(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("autoArmOnBoot");
  // The type is tested first because get<bool>() throws on other types. With this test 1, "true"
  // and null all count as missing.
  if (found == document.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// Made outside the coroutine: g++ 12 cannot keep an initializer list in a
// coroutine frame.
std::string settingChange(bool enabled) { return JSONSerializer::serializeStateChange({{"autoArmOnBoot", enabled}}); }

void logUpdated(bool enabled) { Log::api().info("Auto-arm at boot updated via API", {{"autoArmOnBoot", enabled}}); }

// The service and hub references come from the shared_ptrs captured by the route's handler, so
// that handler must outlive this coroutine.
asio::awaitable<HTTPResponse> updateSetting(HTTPRequest& request, SettingsService& service, StateHub& hub) {
  std::optional<bool> enabled;
  try {
    enabled = requestedSetting(parseBody(request.body()));
  } catch (const std::exception& error) {
    co_return invalidBody(error);
  }
  if (!enabled) {
    co_return HTTPResponse::json(HTTPStatuses::badRequest,
                                 JSONSerializer::serializeErrorMessage("Missing 'autoArmOnBoot' boolean field"));
  }
  // Awaited before the broadcast: if it throws, no client is told of a change and no success is
  // logged.
  co_await service.setAutoArmOnBoot(*enabled);
  hub.broadcast(settingChange(*enabled));
  logUpdated(*enabled);
  co_return HTTPResponse::json(HTTPStatuses::ok, settingBody(*enabled));
}

}  // namespace

void registerBootArmRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  const auto hub = services.stateHub;
  router.get("/api/settings/auto-arm", [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    // Read when the request arrives, not at registration, so the answer follows later changes.
    co_return HTTPResponse::json(HTTPStatuses::ok, settingBody(service->globalSettings().autoArmOnBoot));
  });
  router.put(
      "/api/settings/auto-arm",
      [service, hub](HTTPRequest& request) { return updateSetting(request, *service, *hub); },
      RouteOptions{kBootArmBodyLimit});
  router.get("/api/engine/boot-arm", [status = services.status](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    const auto& report = status->lifecycleReports().bootArm;
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeBootArmReport(report));
  });
}

}  // namespace zx4
