/*
 * Answers the monitor jitter profile and replaces it as a whole. An update passes through three
 * gates, each with its own refusal: the body must parse, both depths must be whole numbers, and
 * the pair must pass the profile's validation. Only then is the settings service asked to take it,
 * and the answer repeats the accepted profile in the form that a read gives.
 */
#include "api/monitor_jitter/monitor_jitter_routes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "api/compact_error.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "server/response_builder.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr const char* kMonitorJitterPath = "/api/settings/monitor-jitter";

HTTPResponse badRequest(std::string_view message) { return compactError(HTTPStatuses::badRequest, message); }

// Errors that carry their own status (the profile rule, a failed save) use
// the generic error object.
HTTPResponse errorAnswer(const std::exception& error) {
  return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

std::string profileBody(const MonitorJitterSettings& profile) {
  json::JSONWriter writer;
  writer.beginObject().member("targetMs", profile.targetMs).member("maxMs", profile.maxMs).endObject();
  return writer.take();
}

// Both depths as whole numbers within 64 bits; none when the body is no
// object or either is missing or of another kind.
std::optional<std::pair<std::int64_t, std::int64_t>> requestedDepths(const nlohmann::json& document) {
  // A body such as [1,2] is valid JSON and so passes the parser; it ends here as none rather than
  // as an exception.
  if (!document.is_object()) return std::nullopt;
  const auto target = document.find("targetMs");
  const auto ceiling = document.find("maxMs");
  if (target == document.end() || ceiling == document.end()) return std::nullopt;
  const auto targetMs = JSONRead::wholeNumber(*target);
  const auto maxMs = JSONRead::wholeNumber(*ceiling);
  if (!targetMs || !maxMs) return std::nullopt;
  return std::pair{*targetMs, *maxMs};
}

asio::awaitable<HTTPResponse> updateProfile(HTTPRequest& request, SettingsService& service) {
  std::optional<std::pair<std::int64_t, std::int64_t>> depths;
  try {
    // The parsed document lives only for this statement. That is enough, because the depths come
    // back as plain integers and not as references into it.
    depths = requestedDepths(JSONRead::parse(request.body()));
  } catch (const std::exception& error) {
    Log::api().warning("Failed to update monitor jitter profile", {{"error", error.what()}});
    co_return badRequest(std::string("Invalid request body: ") + error.what());
  }
  // Reached when the text parsed but the depths were unusable, as with a body holding only
  // targetMs; text that does not parse has already been answered with the parser's message.
  if (!depths) co_return badRequest("Both 'targetMs' and 'maxMs' integer fields are required");

  MonitorJitterSettings profile;
  try {
    // The limits on the depths and on their relation belong to validated, so no range is tested
    // here. Only its ValidationError is caught; another exception would leave the coroutine.
    profile = MonitorJitterSettings::validated(depths->first, depths->second);
  } catch (const MonitorJitterSettings::ValidationError& error) {
    Log::api().warning("Monitor jitter profile refused", {{"error", error.what()}});
    co_return errorAnswer(error);
  }
  std::optional<HTTPResponse> failed;
  try {
    co_await service.updateMonitorJitter(profile);
  } catch (const std::exception& error) {
    failed = errorAnswer(error);
  }
  // An update that threw ends here, so the success line is logged and the profile answered only
  // after the service has accepted it.
  if (failed) co_return std::move(*failed);
  Log::api().info("Monitor jitter profile updated via API", {{"targetMs", profile.targetMs}, {"maxMs", profile.maxMs}});
  co_return HTTPResponse::json(HTTPStatuses::ok, profileBody(profile));
}

}  // namespace

void registerMonitorJitterRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  router.get(kMonitorJitterPath, [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    // The settings are read on each request, so a changed profile shows without registering the
    // route again.
    co_return HTTPResponse::json(HTTPStatuses::ok, profileBody(service->globalSettings().monitorJitter));
  });
  router.put(
      kMonitorJitterPath, [service](HTTPRequest& request) { return updateProfile(request, *service); },
      RouteOptions{kMonitorJitterBodyLimit});
}

}  // namespace zx4
