/*
 * Turns an exception from a bus route into its HTTP answer by testing the dynamic type from the
 * most special case to the general one. Protected-bus refusals come first, then the body-cap
 * refusal, and the rest get the compact form.
 */
#include "api/buses/bus_error_response.hpp"

#include "api/compact_error.hpp"
#include "buses/bus_service_error.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"
#include "server/response_builder.hpp"

namespace zx4::BusRouteHelpers {
namespace {

constexpr int kContentTooLarge = 413;

// The switch has no default, so a compiler can warn when a new case is not sorted here.
bool namesProtectedBus(const BusServiceError& error) {
  switch (error.kind()) {
    case BusServiceErrorCase::renameProtectedBus:
    case BusServiceErrorCase::deleteProtectedBus:
    case BusServiceErrorCase::removeProtectedBusStream:
      return true;
    case BusServiceErrorCase::busNotFound:
    case BusServiceErrorCase::sourceNotFound:
      return false;
  }
  return false;
}

}  // namespace

HTTPResponse errorResponse(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for other types instead of throwing, so they fall
  // through to the tests below.
  if (const auto* service = dynamic_cast<const BusServiceError*>(&error); service && namesProtectedBus(*service)) {
    return protectedBusResponse(service->what(), service->busName());
  }
  // The server's own refusal of a body over the cap, in its generic form.
  if (dynamic_cast<const RequestBodyError*>(&error) != nullptr) {
    return HTTPResponse::json(httpStatus(kContentTooLarge), JSONSerializer::serializeError(error));
  }
  return compactError(ResponseBuilder::httpStatus(error), error.what());
}

HTTPResponse protectedBusResponse(std::string_view message, std::string_view busName) {
  json::JSONWriter writer;
  writer.beginObject().member("error", message).member("busName", busName).endObject();
  return HTTPResponse::json(HTTPStatuses::conflict, writer.take());
}

}  // namespace zx4::BusRouteHelpers
