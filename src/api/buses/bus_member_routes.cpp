// The routes on a bus's sends and consumers.

#include <string>
#include <string_view>
#include <vector>

#include "api/buses/bus_consumer_body.hpp"
#include "api/buses/bus_request_bodies.hpp"
#include "api/buses/bus_route_handlers.hpp"
#include "api/serializers/bus_serializer.hpp"
#include "buses/bus_service.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::BusRouteHandlers {
namespace {

HTTPResponse success() { return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeSimpleResult(true)); }

HTTPResponse created(std::string body) { return HTTPResponse::json(httpStatus(201), std::move(body)); }

// {"<key>":[<item>,...]}, each item written by `write`.
template <typename Item, typename Write>
std::string listObject(std::string_view key, const std::vector<Item>& items, Write write) {
  // An empty list still writes its key: no sends give {"sources":[]}.
  json::JSONWriter writer;
  writer.beginObject().key(key).beginArray();
  // Each item is already JSON text, so it goes in raw; written as a string value it would be
  // quoted and escaped.
  for (const auto& item : items) writer.raw(write(item));
  writer.endArray().endObject();
  return writer.take();
}

}  // namespace

HTTPHandler listSources(Service service) {
  // A lambda coroutine reads its captures from the closure, not from its own frame, so the handler
  // and the request must both outlive the coroutine. This holds for every handler below.
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    if (!busId) co_return invalidBusId();
    const auto sources = service->sources(*busId);
    // No value means no such bus and answers 404; an empty list is a value and answers 200.
    if (!sources) co_return BusRouteHelpers::compactError(HTTPStatuses::notFound, "Bus not found");
    co_return HTTPResponse::json(HTTPStatuses::ok,
                                 listObject("sources", *sources, JSONSerializer::serializeBusSource));
  });
}

HTTPHandler addSource(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    if (!busId) co_return invalidBusId();
    // The body is decoded before the service is called, so a bad body changes nothing and is
    // reported even when the bus does not exist. The send gets its id here.
    const BusSource source = BusSourceCreateRequest::decode(request.body()).makeSource();
    co_await service->addSource(source, *busId);
    // Written from the local send, so the client learns the new id; reached only when the service
    // did not throw.
    co_return created(JSONSerializer::serializeBusSource(source));
  });
}

HTTPHandler updateSource(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    const auto sourceId = pathId(request, "sourceId");
    // The two ids share one answer, which does not tell which of them was malformed.
    if (!busId || !sourceId) co_return invalidIds();
    // A missing send is answered before the body is looked at.
    if (!service->source(*sourceId, *busId)) {
      co_return BusRouteHelpers::compactError(HTTPStatuses::notFound, "Bus or source not found");
    }
    // Decoding the whole patch first means that one bad key refuses all of its changes.
    std::vector<BusSourceChange> changes = BusSourcePatchBody::decode(request.body()).changes;
    // The answer shows the send the service returns, not the patch that was asked for. An empty
    // change list is passed on too.
    const BusSource updated = co_await service->updateSource(*sourceId, *busId, std::move(changes));
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeBusSource(updated));
  });
}

HTTPHandler removeSource(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    const auto sourceId = pathId(request, "sourceId");
    if (!busId || !sourceId) co_return invalidIds();
    // Nothing is looked up beforehand, unlike in updateSource: a refusal has to arrive as an
    // exception, which skips the success answer.
    co_await service->removeSource(*sourceId, *busId);
    co_return success();
  });
}

HTTPHandler listConsumers(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    if (!busId) co_return invalidBusId();
    // As with the sends, a missing value is told apart from an empty list.
    const auto consumers = service->consumers(*busId);
    if (!consumers) co_return BusRouteHelpers::compactError(HTTPStatuses::notFound, "Bus not found");
    co_return HTTPResponse::json(HTTPStatuses::ok,
                                 listObject("consumers", *consumers, JSONSerializer::serializeConsumer));
  });
}

HTTPHandler addConsumer(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    if (!busId) co_return invalidBusId();
    // parseConsumer throws on a bad body before the service is touched, and it settles the id,
    // which may be the client's own.
    const Consumer consumer = parseConsumer(request.body());
    co_await service->addConsumer(consumer, *busId);
    // Echoes the consumer as parsed, with its defaults filled in, once the service has accepted
    // it.
    co_return created(JSONSerializer::serializeConsumer(consumer));
  });
}

HTTPHandler removeConsumer(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto busId = pathId(request, "id");
    const auto consumerId = pathId(request, "consumerId");
    if (!busId || !consumerId) co_return invalidIds();
    // The service gets the member's id first and the bus's second; both are UUIDs, so swapping
    // them would still compile.
    co_await service->removeConsumer(*consumerId, *busId);
    co_return success();
  });
}

}  // namespace zx4::BusRouteHandlers
