/*
 * Reads and changes the pan law. A PUT passes through fixed stages: parse the body, find the text,
 * turn it into a law, have the service apply it, broadcast it, then answer with the same object a
 * GET gives. Each stage that fails answers at once, so clients hear only of a law the service has
 * accepted.
 */
#include "api/pan_law/pan_law_routes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "api/compact_error.hpp"
#include "api/live/state_hub.hpp"
#include "api/pan_law/pan_law_json.hpp"
#include "api/pan_law/pan_law_messages.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "server/response_builder.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

constexpr const char* kPanLawPath = "/api/settings/pan-law";

HTTPResponse invalidBody(const std::exception& error) {
  Log::api().warning("Failed to update pan law", {{"error", error.what()}});
  return compactError(HTTPStatuses::badRequest, std::string("Invalid request body: ") + error.what());
}

// Invalid pan law. Options: ["equalPower", "linear", "constantPower45"]
std::string optionsRefusal() {
  std::string sentence = "Invalid pan law. Options: [";
  for (const PanLaw law : kAllPanLaws) {
    // The separator depends on the law's value, not its position, so each law must stand in
    // kAllPanLaws once: the first gets no comma, the later ones do.
    if (law != kAllPanLaws.front()) sentence += ", ";
    sentence += '"';
    sentence += panLawText(law);
    sentence += '"';
  }
  return sentence + "]";
}

// The text under "panLaw"; none when the body is no object or carries no text there.
std::optional<std::string> requestedText(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("panLaw");
  if (found == document.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

asio::awaitable<HTTPResponse> updateLaw(HTTPRequest& request, SettingsService& service, StateHub& hub) {
  std::optional<std::string> text;
  try {
    // Only a body that cannot be read or parsed throws here. Valid JSON of the wrong shape, such
    // as {"panLaw":3}, yields no text and gets the "Missing" answer instead.
    text = requestedText(JSONRead::parse(request.body()));
  } catch (const std::exception& error) {
    co_return invalidBody(error);
  }
  if (!text) co_return compactError(HTTPStatuses::badRequest, "Missing 'panLaw' field");
  const auto law = panLawFromText(*text);
  if (!law) co_return compactError(HTTPStatuses::badRequest, optionsRefusal());

  // A failure is kept here and returned before the broadcast, so a law the service refused is
  // neither pushed nor logged as updated. The status comes from the exception through
  // ResponseBuilder.
  std::optional<HTTPResponse> failed;
  try {
    co_await service.updatePanLaw(*law);
  } catch (const std::exception& error) {
    failed = compactError(ResponseBuilder::httpStatus(error), error.what());
  }
  if (failed) co_return std::move(*failed);
  hub.broadcast(panLawStateMessage(*law));
  Log::api().info("Pan law updated via API", {{"panLaw", std::string(panLawText(*law))}});
  co_return HTTPResponse::json(HTTPStatuses::ok, PanLawRoutes::serializePanLaw(*law));
}

}  // namespace

void registerPanLawRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  const auto hub = services.stateHub;
  router.get(kPanLawPath, [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    const PanLaw law = service->globalSettings().panLaw;
    co_return HTTPResponse::json(HTTPStatuses::ok, PanLawRoutes::serializePanLaw(law));
  });
  router.put(
      kPanLawPath, [service, hub](HTTPRequest& request) { return updateLaw(request, *service, *hub); },
      RouteOptions{kPanLawBodyLimit});
}

}  // namespace zx4
