// The routes on whole buses: list, one bus, create, change, delete, reload
// and the file's path.

#include "api/answer_off_strand.hpp"
#include "api/buses/bus_request_bodies.hpp"
#include "api/buses/bus_route_handlers.hpp"
#include "api/serializers/bus_serializer.hpp"
#include "buses/bus_service.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::BusRouteHandlers {
namespace {

// Stands in when a create body leaves "channelCount" out or gives it as null.
constexpr std::uint8_t kDefaultChannelCount = 2;

HTTPResponse ok(std::string body) { return HTTPResponse::json(HTTPStatuses::ok, std::move(body)); }

HTTPResponse busNotFound() { return BusRouteHelpers::compactError(HTTPStatuses::notFound, "Bus not found"); }

// The answer shape shared by get, create and update: the bus together with its slot, with the
// status left to the caller.
HTTPResponse placedBus(HTTPStatus status, const BusService::PlacedBus& placed) {
  return HTTPResponse::json(status, JSONSerializer::serializeBus(placed.bus, placed.slot));
}

}  // namespace

HTTPHandler listBuses(Service service, AnswerPool answerPool) {
  return answeringErrors([service, answerPool](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    co_return co_await jsonWrittenOffTheStrand(answerPool, request, [&service] {
      // The outer callable takes the bus list from the service; the inner one it returns keeps
      // that result by value, so writing the JSON does not go back to the service.
      return [all = service->allBuses()] { return JSONSerializer::serializeBuses(all.first, all.second); };
    });
  });
}

HTTPHandler getBus(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    // Empty both when the segment is missing and when it is not a UUID, so either case is answered
    // 400.
    const auto id = pathId(request, "id");
    if (!id) co_return invalidBusId();
    const auto placed = service->bus(*id);
    if (!placed) co_return busNotFound();
    co_return placedBus(HTTPStatuses::ok, *placed);
  });
}

HTTPHandler createBus(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    // A body that fails to decode throws here, before the service is called, and answeringErrors
    // turns the exception into the answer.
    BusCreateRequest body = BusCreateRequest::decode(request.body());
    const std::uint8_t channelCount = body.channelCount.value_or(kDefaultChannelCount);
    const auto placed = co_await service->createBus(std::move(body.name), channelCount, std::move(body.color));
    co_return placedBus(httpStatus(201), placed);
  });
}

HTTPHandler updateBus(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request, "id");
    if (!id) co_return invalidBusId();
    // A missing bus is answered before the body is looked at.
    if (!service->bus(*id)) co_return busNotFound();
    std::vector<BusChange> changes = BusPatchBody::decode(request.body()).changes;
    // The bus was looked up before this await, so it may be gone by the time the change is made;
    // the answer is built from what the service returns, not from that earlier lookup.
    const auto placed = co_await service->updateBus(*id, std::move(changes));
    co_return placedBus(HTTPStatuses::ok, placed);
  });
}

HTTPHandler deleteBus(Service service) {
  return answeringErrors([service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request, "id");
    if (!id) co_return invalidBusId();
    // No lookup comes first as in updateBus, so the outcome for an unknown id is the service's to
    // decide.
    co_await service->deleteBus(*id);
    co_return ok(JSONSerializer::serializeSimpleResult(true));
  });
}

HTTPHandler reloadBuses(Service service) {
  return answeringErrors([service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    // Awaited before the body is written, so a reload that throws ends in the error answer and not
    // in "success":true.
    const std::size_t count = co_await service->reload();
    json::JSONWriter writer;
    writer.beginObject().member("success", true).member("count", count).endObject();
    co_return ok(writer.take());
  });
}

HTTPHandler storagePath(Service service) {
  return answeringErrors([service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    json::JSONWriter writer;
    writer.beginObject().member("path", service->storagePath().string()).endObject();
    co_return ok(writer.take());
  });
}

}  // namespace zx4::BusRouteHandlers
