/*
 * Serves reading, replacing and patching of the metering settings on one path. Both kinds of
 * change end in the same steps: a complete, range-checked record is handed to the settings
 * service, broadcast through the hub, and then serialized as the answer. Bad input is answered
 * before the service is asked to change anything, so a refused request leaves the settings as they
 * were.
 */
#include "api/metering/metering_routes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "api/compact_error.hpp"
#include "api/live/state_hub.hpp"
#include "api/metering/metering_messages.hpp"
#include "api/metering/metering_request.hpp"
#include "api/metering/metering_settings_json.hpp"
#include "api/settings_route_helpers.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "server/response_builder.hpp"

namespace zx4 {
namespace {

constexpr const char* kMeteringSettingsPath = "/api/metering/settings";

HTTPResponse invalidRecord(const std::exception& error) {
  Log::api().warning("Failed to update metering settings", {{"error", error.what()}});
  return compactError(HTTPStatuses::badRequest, std::string("Invalid request body: ") + error.what());
}

HTTPResponse settingsAnswer(const MeteringSettings& settings) {
  return HTTPResponse::json(HTTPStatuses::ok, MeteringRoutes::serializeSettings(settings));
}

// Applies the record, then pushes it; a save that fails has put the previous
// record back and is answered with its own sentence and status.
asio::awaitable<std::optional<HTTPResponse>> apply(SettingsService& service, StateHub& hub,
                                                   const MeteringSettings& settings) {
  std::optional<HTTPResponse> failed;
  try {
    co_await service.updateMeteringSettings(settings);
  } catch (const std::exception& error) {
    failed = compactError(ResponseBuilder::httpStatus(error), error.what());
  }
  // Leaving here keeps a record that was not applied from reaching live clients. The broadcast
  // stands outside the try, so an exception from it is not answered as a failed update.
  if (failed) co_return failed;
  hub.broadcast(meteringSettingsStateMessage(settings));
  co_return std::nullopt;
}

asio::awaitable<HTTPResponse> replaceSettings(HTTPRequest& request, SettingsService& service, StateHub& hub) {
  MeteringSettings settings;
  try {
    settings = MeteringRequest::decodeRecord(request.body());
  } catch (const std::exception& error) {
    co_return invalidRecord(error);
  }
  // Decoding only proves that the keys are numbers, so the ranges need their own check before
  // applying: a ppmIntegrationTimeMs of 0 decodes, yet is refused with 400.
  if (const auto refusal = MeteringRequest::firstOutOfRange(settings)) {
    co_return compactError(HTTPStatuses::badRequest, *refusal);
  }
  // A value from apply is the finished error answer; none means that the record was applied and
  // broadcast.
  if (auto failed = co_await apply(service, hub, settings)) co_return std::move(*failed);
  Log::api().info("Metering settings updated via API (PUT)",
                  {{"ppmIntegration", settings.ppmIntegrationTimeMs}, {"ppmRelease", settings.ppmReleaseTimeMs}});
  co_return settingsAnswer(settings);
}

asio::awaitable<HTTPResponse> patchSettings(HTTPRequest& request, SettingsService& service, StateHub& hub) {
  nlohmann::json object;
  try {
    object = SettingsRouteHelpers::parsePatchBody(request.body());
  } catch (const std::exception& error) {
    Log::api().warning("Failed to patch metering settings", {{"error", error.what()}});
    co_return SettingsRouteHelpers::patchErrorResponse(error);
  }
  // The service takes a whole record, so the patch is laid over the settings in force: a body with
  // only peakHoldTimeSec 2 applies the other four at their current values.
  const auto outcome = MeteringRequest::mergePatch(service.globalSettings().metering, object);
  // Tested before merged is used, since a refused merge may be half done.
  if (outcome.refusal) co_return compactError(HTTPStatuses::badRequest, *outcome.refusal);
  if (auto failed = co_await apply(service, hub, outcome.merged)) co_return std::move(*failed);
  Log::api().info("Metering settings patched via API (PATCH)");
  co_return settingsAnswer(outcome.merged);
}

}  // namespace

void registerMeteringRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  const auto hub = services.stateHub;
  router.get(kMeteringSettingsPath, [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return settingsAnswer(service->globalSettings().metering);
  });
  // The coroutine receives references, while the pointers behind them live in the lambda's
  // captures, so the handler must stay alive until the coroutine has finished.
  router.put(kMeteringSettingsPath, [service, hub](HTTPRequest& request) { return replaceSettings(request, *service, *hub); });
  router.patch(kMeteringSettingsPath, [service, hub](HTTPRequest& request) { return patchSettings(request, *service, *hub); });
}

}  // namespace zx4
