// The convention routes: the preview of a candidate (or of the convention
// in force) and the change. A change is refused while tracks are armed or
// recording (adopting it would end their recordings), is made by the
// engine, pushed to every live client and answered with the preview of the
// convention now in force.

#include <optional>
#include <string>

#include "api/live/state_hub.hpp"
#include "api/locations/location_answers.hpp"
#include "api/locations/location_messages.hpp"
#include "api/locations/location_request_bodies.hpp"
#include "api/locations/location_route_handlers.hpp"
#include "api/request_failure_log.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "common/logging/log.hpp"
#include "common/text/control_character_error.hpp"
#include "engine/services/naming_service.hpp"
#include "naming/location_convention.hpp"
#include "naming/location_store_error.hpp"
#include "naming/track_naming_error.hpp"
#include "server/query_parser.hpp"

namespace zx4::LocationRouteHandlers {
namespace {

HTTPResponse previewAnswer(const NamingService& naming, std::string_view pattern) {
  return HTTPResponse::json(
      HTTPStatuses::ok, JSONSerializer::serializeLocationConventionPreview(naming.conventionPreview(pattern)));
}

HTTPResponse conventionRefused(const std::exception& error) {
  Log::api().warning("Location convention refused", {{"error", error.what()}});
  return LocationAnswers::failed(error);
}

}  // namespace

// "?pattern=" counts as absent: the convention in force is previewed.
HTTPHandler previewConvention(Naming naming) {
  return [naming](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto query = QueryParser::parse(request.query);
    const auto pattern = query.find("pattern");
    co_return previewAnswer(*naming, pattern == query.end() ? std::string_view() : pattern->second);
  };
}

// Refused while tracks are armed or recording before the body is read, as
// the recording settings are; the engine checks again once it has saved.
HTTPHandler changeConvention(Naming naming, Hub hub) {
  return [naming, hub](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    if (const auto engaged = naming->engagedTrackCounts(); engaged.any()) {
      co_return LocationAnswers::recordingActive(engaged);
    }
    std::optional<LocationConvention> adopted;
    try {
      std::string pattern = LocationConventionBody::decode(request.body()).pattern;
      adopted = co_await naming->updateConvention(std::move(pattern));
    } catch (const LocationConventionChangeError& error) {
      co_return LocationAnswers::recordingActive({error.armedTracks(), error.recordingTracks()});
    } catch (const LocationConventionError& error) {
      co_return conventionRefused(error);
    } catch (const ControlCharacterError& error) {
      co_return conventionRefused(error);
    } catch (const TrackNamingError& error) {
      co_return conventionRefused(error);
    } catch (const LocationStoreError& error) {
      logRequestFailure("Failed to save location convention", error);
      co_return LocationAnswers::locationError(error);
    } catch (const std::exception& error) {
      Log::api().warning("Failed to update location convention", {{"error", error.what()}});
      co_return LocationAnswers::invalidBody();
    }
    Log::api().info("Location convention updated", {{"convention", adopted->pattern()}});
    hub->broadcast(locationConventionStateMessage(*adopted));
    co_return previewAnswer(*naming, "");
  };
}

}  // namespace zx4::LocationRouteHandlers
