/*
 * Reads, replaces and patches the time synchronisation settings. PUT builds a complete value from
 * its body, while PATCH lays the keys it was sent over the stored settings; from there both take
 * the same path. The values are checked by refusalOf, then apply saves them and, after a
 * successful save, broadcasts them. A refused or failed change therefore reaches no live client,
 * and a successful one is answered with the settings as saved.
 */
#include "api/sync/sync_routes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "api/compact_error.hpp"
#include "api/live/state_hub.hpp"
#include "api/request_body.hpp"
#include "common/json/error_objects.hpp"
#include "api/settings_route_helpers.hpp"
#include "api/sync/sync_messages.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "ntp/ntp_server_name.hpp"
#include "ntp/sync_settings_json.hpp"
#include "server/response_builder.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr const char* kSyncSettingsPath = "/api/sync/settings";

HTTPResponse badRequest(std::string_view message) { return compactError(HTTPStatuses::badRequest, message); }

// The checks of a full replacement, also applied to the keys a PATCH sets;
// none when the values pass.
std::optional<std::string> refusalOf(const std::optional<std::string>& server, std::optional<std::int64_t> minutes) {
  // An absent value skips its checks, so a PATCH that sends only "ntpEnabled" passes. The empty
  // name is tested before the plausibility check to get a message of its own.
  if (server && server->empty()) return "ntpServer is required";
  if (server && !isPlausibleNTPServerName(*server)) return std::string(kImplausibleNTPServerMessage);
  // Both bounds are allowed: 1 and 1440 pass, 0 and 1441 are refused.
  if (minutes && (*minutes < kShortestSyncIntervalMinutes || *minutes > kLongestSyncIntervalMinutes)) {
    return "ntpIntervalMinutes must be between 1 and 1440 (24h)";
  }
  return std::nullopt;
}

// Reads all three keys as required, so a PUT cannot silently leave one at its default. It checks
// form only; ranges and the server name are left to refusalOf. What it throws is caught in replace
// and answered as 400.
SyncSettings decodeReplacement(const HTTPRequest& request) {
  return readObjectBody(
      request.body(),
      [](const nlohmann::json& object) {
        SyncSettings settings;
        settings.ntpServer = JSONRead::requiredString(object, "ntpServer");
        settings.ntpIntervalMinutes = JSONRead::requiredInteger<std::int64_t>(object, "ntpIntervalMinutes");
        settings.ntpEnabled = JSONRead::requiredBoolean(object, "ntpEnabled");
        return settings;
      },
      [](const std::string& sentence) { return JSONDecodeError(sentence); });
}

// Saves, applies and pushes the settings; the save's error when it fails
// (the engine has then put the previous settings back).
asio::awaitable<std::optional<HTTPResponse>> apply(const SyncSettings& settings, SettingsService& service,
                                                   StateHub& hub) {
  // Holds the error answer so that it can be returned once the handler has ended; it stays empty
  // when the save succeeds.
  std::optional<HTTPResponse> failed;
  try {
    co_await service.updateSyncSettings(settings);
  } catch (const std::exception& error) {
    failed = HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
  }
  // Returning here, before the broadcast, keeps clients from being told of settings that were not
  // saved.
  if (failed) co_return failed;
  hub.broadcast(syncSettingsStateMessage(settings));
  co_return std::nullopt;
}

// The shared pointers are taken by value, so the coroutine's own frame keeps the service and the
// hub alive while apply waits. The request is only a reference and has to exist when the coroutine
// runs; it is not used after the first wait.
asio::awaitable<HTTPResponse> replace(HTTPRequest& request, std::shared_ptr<SettingsService> service,
                                      std::shared_ptr<StateHub> hub) {
  SyncSettings settings;
  try {
    // Reading the body belongs inside the try as well, since an over-long body throws.
    settings = decodeReplacement(request);
  } catch (const std::exception& error) {
    Log::api().warning("Failed to update sync settings", {{"error", error.what()}});
    co_return badRequest(std::string("Invalid request body: ") + error.what());
  }
  if (const auto refusal = refusalOf(settings.ntpServer, settings.ntpIntervalMinutes)) co_return badRequest(*refusal);
  if (auto failed = co_await apply(settings, *service, *hub)) co_return std::move(*failed);
  Log::api().info("Sync settings updated via API (PUT)",
                  {{"ntpServer", settings.ntpServer}, {"ntpEnabled", settings.ntpEnabled}});
  co_return HTTPResponse::json(HTTPStatuses::ok, SyncRoutes::serializeSettings(settings));
}

// Changes only what the body sets. Parsing errors get the shared PATCH answer, whereas refused
// values get the same 400 as in a PUT.
asio::awaitable<HTTPResponse> patch(HTTPRequest& request, std::shared_ptr<SettingsService> service,
                                    std::shared_ptr<StateHub> hub) {
  nlohmann::json object;
  try {
    object = SettingsRouteHelpers::parsePatchBody(request.body());
  } catch (const std::exception& error) {
    Log::api().warning("Failed to patch sync settings", {{"error", error.what()}});
    co_return SettingsRouteHelpers::patchErrorResponse(error);
  }
  const auto server = SettingsRouteHelpers::string(object, "ntpServer");
  const auto minutes = SettingsRouteHelpers::intValue(object, "ntpIntervalMinutes");
  const auto enabled = SettingsRouteHelpers::boolValue(object, "ntpEnabled");
  // Judges only the values that were sent; the stored ones are not checked again.
  if (const auto refusal = refusalOf(server, minutes)) co_return badRequest(*refusal);
  // The stored settings are read after the checks, with no wait between this copy and the call to
  // apply, which keeps the base of the overlay fresh. With a stored interval of 60, a body of
  // {"ntpEnabled":false} switches synchronisation off and leaves the 60 in place.
  SyncSettings settings = service->globalSettings().sync;
  settings.ntpServer = server.value_or(settings.ntpServer);
  settings.ntpIntervalMinutes = minutes.value_or(settings.ntpIntervalMinutes);
  settings.ntpEnabled = enabled.value_or(settings.ntpEnabled);
  if (auto failed = co_await apply(settings, *service, *hub)) co_return std::move(*failed);
  Log::api().info("Sync settings patched via API (PATCH)");
  co_return HTTPResponse::json(HTTPStatuses::ok, SyncRoutes::serializeSettings(settings));
}

}  // namespace

// The handlers capture copies of the shared pointers, so the service and the hub live at least as
// long as the handlers do.
void registerSyncRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  const auto hub = services.stateHub;
  // This lambda is itself the coroutine, so its capture lives in the handler object and not in the
  // coroutine frame: the handler must exist until the answer is done. The PUT and PATCH lambdas
  // are plain functions that pass copies on to replace and patch.
  router.get(kSyncSettingsPath, [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, SyncRoutes::serializeSettings(service->globalSettings().sync));
  });
  router.put(
      kSyncSettingsPath, [service, hub](HTTPRequest& request) { return replace(request, service, hub); },
      RouteOptions{kSyncSettingsBodyLimit});
  router.patch(
      kSyncSettingsPath, [service, hub](HTTPRequest& request) { return patch(request, service, hub); },
      RouteOptions{kSyncSettingsBodyLimit});
}

}  // namespace zx4
