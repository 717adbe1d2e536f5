// The label routes that only read: both lists, one label, and where the
// file lies with the sizes of the lists.

#include "api/hw_labels/hw_label_error_response.hpp"
#include "api/hw_labels/hw_label_route_handlers.hpp"
#include "api/serializers/hw_label_serializer.hpp"
#include "common/json/json_writer.hpp"
#include "devices/hw_label_service.hpp"

namespace zx4::HWLabelRouteHandlers {

HTTPHandler listLabels(Service service) {
  // The handler captures the shared_ptr by value, so the service lives at least as long as the
  // handler does.
  return [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    const auto [inputs, outputs] = service->allLabels();
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeHWLabels(inputs, outputs));
  };
}

HTTPHandler getLabel(Service service) {
  return [service](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    const auto id = pathId(request);
    // A missing id and one that does not parse as a UUID both arrive here as an empty optional,
    // and both are answered 400 before the service is asked.
    if (!id) co_return HWLabelRouteHelpers::invalidLabelId();
    const auto label = service->label(*id);
    // The id was well formed but no label has it, hence 404 and not 400.
    if (!label) co_return HWLabelRouteHelpers::labelNotFound();
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeHWLabel(*label));
  };
}

HTTPHandler storage(Service service) {
  return [service](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    // Both counts come from the same call: two input labels and one output label give inputCount 2
    // and outputCount 1.
    const auto [inputs, outputs] = service->allLabels();
    json::JSONWriter writer;
    writer.beginObject()
        .member("path", service->storagePath().string())
        .member("inputCount", inputs.size())
        .member("outputCount", outputs.size())
        .endObject();
    co_return HTTPResponse::json(HTTPStatuses::ok, writer.take());
  };
}

}  // namespace zx4::HWLabelRouteHandlers
