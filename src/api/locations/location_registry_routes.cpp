// The registry routes: the tree or the flat list, one location, create,
// update, delete, reload and where the file lives. They push nothing to
// live clients, except the convention a reload hands to the engine.

#include <optional>
#include <string>

#include "api/compact_error.hpp"
#include "api/live/state_hub.hpp"
#include "api/locations/location_answers.hpp"
#include "api/locations/location_json.hpp"
#include "api/locations/location_messages.hpp"
#include "api/locations/location_request_bodies.hpp"
#include "api/locations/location_route_handlers.hpp"
#include "api/request_failure_log.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "common/text/control_character_error.hpp"
#include "engine/services/naming_service.hpp"
#include "naming/location_reload_error.hpp"
#include "naming/location_store.hpp"
#include "server/query_parser.hpp"

namespace zx4::LocationRouteHandlers {
namespace {

// What a change route logs: the registry's refusals at warning, any other
// failure at error.
struct FailureRecords {
  std::string_view refused;
  std::string_view failed;
};

constexpr FailureRecords kCreateRecords{"Location creation failed", "Failed to create location"};
constexpr FailureRecords kUpdateRecords{"Location update failed", "Failed to update location"};
constexpr FailureRecords kDeleteRecords{"Location deletion failed", "Failed to delete location"};

// A flag is on only when its value is exactly "true".
bool flag(const HTTPRequest& request, std::string_view key) {
  const auto query = QueryParser::parse(request.query);
  const auto found = query.find(key);
  return found != query.end() && found->second == "true";
}

HTTPResponse locationAnswer(HTTPStatus status, const Location& location) {
  return HTTPResponse::json(status, LocationJSON::location(location));
}

HTTPResponse refused(const FailureRecords& records, const LocationStoreError& error) {
  Log::api().warning(records.refused, {{"error", error.what()}});
  return LocationAnswers::locationError(error);
}

// A name or code holding a control character is refused with its own
// sentence; any other unreadable body with the fixed one.
HTTPResponse invalidBody(const FailureRecords& records, const std::exception& error) {
  if (dynamic_cast<const ControlCharacterError*>(&error) != nullptr) {
    Log::api().warning(records.refused, {{"error", error.what()}});
    return compactError(HTTPStatuses::badRequest, error.what());
  }
  Log::api().warning(records.failed, {{"error", error.what()}});
  return LocationAnswers::invalidBody();
}

Location newLocation(LocationBody body) {
  return {UUID::random(), std::move(body.name), std::move(body.code), body.parentId, body.sortOrder.value_or(0)};
}

// Absent or null parent and order keep the stored ones.
Location replacement(const Location& current, LocationBody body) {
  return {current.id, std::move(body.name), std::move(body.code), body.parentId ? body.parentId : current.parentId,
          body.sortOrder.value_or(current.sortOrder)};
}

}  // namespace

HTTPHandler listLocations(Store store) {
  return [store](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    if (flag(request, "flat")) co_return HTTPResponse::json(HTTPStatuses::ok, LocationJSON::locations(store->all()));
    co_return HTTPResponse::json(HTTPStatuses::ok, LocationJSON::tree(store->tree()));
  };
}

HTTPHandler getLocation(Store store) {
  return [store](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    if (!id) co_return LocationAnswers::invalidLocationId();
    const auto location = store->get(*id);
    if (!location) co_return LocationAnswers::locationNotFound();
    co_return locationAnswer(HTTPStatuses::ok, *location);
  };
}

HTTPHandler createLocation(Store store) {
  return [store](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    std::optional<Location> location;
    try {
      location = newLocation(LocationBody::decode(request.body()));
    } catch (const std::exception& error) {
      co_return invalidBody(kCreateRecords, error);
    }
    try {
      co_await store->add(*location);
    } catch (const LocationStoreError& error) {
      co_return refused(kCreateRecords, error);
    } catch (const std::exception& error) {
      co_return invalidBody(kCreateRecords, error);
    }
    Log::api().info("Created location", {{"id", location->id.text()}, {"name", location->name}});
    co_return locationAnswer(httpStatus(201), *location);
  };
}

// The body is decoded before the lookup, so a bad body on an unknown id
// answers as a bad body.
HTTPHandler updateLocation(Store store) {
  return [store](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    if (!id) co_return LocationAnswers::invalidLocationId();
    std::optional<LocationBody> body;
    try {
      body = LocationBody::decode(request.body());
    } catch (const std::exception& error) {
      co_return invalidBody(kUpdateRecords, error);
    }
    const auto current = store->get(*id);
    if (!current) co_return LocationAnswers::locationNotFound();
    const Location changed = replacement(*current, std::move(*body));
    try {
      co_await store->update(changed);
    } catch (const LocationStoreError& error) {
      co_return refused(kUpdateRecords, error);
    } catch (const std::exception& error) {
      co_return invalidBody(kUpdateRecords, error);
    }
    Log::api().info("Updated location", {{"id", id->text()}, {"name", changed.name}});
    co_return locationAnswer(HTTPStatuses::ok, changed);
  };
}

HTTPHandler deleteLocation(Store store) {
  return [store](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    if (!id) co_return LocationAnswers::invalidLocationId();
    const bool cascade = flag(request, "cascade");
    try {
      co_await store->remove(*id, cascade);
    } catch (const LocationStoreError& error) {
      co_return refused(kDeleteRecords, error);
    } catch (const std::exception& error) {
      logRequestFailure(kDeleteRecords.failed, error);
      co_return LocationAnswers::failed(error);
    }
    Log::api().info("Deleted location", {{"id", id->text()}, {"cascade", cascade ? "true" : "false"}});
    json::JSONWriter writer;
    writer.beginObject().member("status", "deleted").member("id", id->text()).endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

// The engine reads the file again and takes its convention when it differs
// and fits the tracks; clients then get the new convention before the
// answer. The request body is not read.
HTTPHandler reloadLocations(Naming naming, Store store, Hub hub) {
  return [naming, store, hub](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    bool conventionChanged = false;
    try {
      conventionChanged = co_await naming->reloadLocations();
    } catch (const LocationReloadError& error) {
      Log::api().warning("Location reload refused", {{"error", error.what()}});
      co_return LocationAnswers::failed(error);
    } catch (const std::exception& error) {
      Log::api().error("Failed to reload locations", {{"error", error.what()}});
      co_return LocationAnswers::failed(error);
    }
    const auto count = store->all().size();
    Log::api().info("Reloaded locations", {{"count", count}});
    if (conventionChanged) {
      const LocationConvention& convention = naming->convention();
      Log::api().info("Location convention updated", {{"convention", convention.pattern()}});
      hub->broadcast(locationConventionStateMessage(convention));
    }
    json::JSONWriter writer;
    writer.beginObject().member("status", "reloaded").member("count", count).endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

HTTPHandler storage(Store store) {
  return [store](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    json::JSONWriter writer;
    writer.beginObject().member("path", store->storagePath().string()).member("count", store->all().size()).endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

}  // namespace zx4::LocationRouteHandlers
