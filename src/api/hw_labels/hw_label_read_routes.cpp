// The label routes that only read: both lists, one label, and where the
// file lies with the sizes of the lists.

#include "api/hw_labels/hw_label_error_response.hpp"
#include "api/hw_labels/hw_label_route_handlers.hpp"
#include "api/serializers/hw_label_serializer.hpp"
#include "common/json/json_writer.hpp"
#include "devices/hw_label_service.hpp"

namespace zx4::HWLabelRouteHandlers {

HttpHandler listLabels(Service service) {
  return [service](HttpRequest&) -> asio::awaitable<HttpResponse> {
    const auto [inputs, outputs] = service->allLabels();
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeHWLabels(inputs, outputs));
  };
}

HttpHandler getLabel(Service service) {
  return [service](HttpRequest& request) -> asio::awaitable<HttpResponse> {
    const auto id = pathId(request);
    if (!id) co_return HWLabelRouteHelpers::invalidLabelId();
    const auto label = service->label(*id);
    if (!label) co_return HWLabelRouteHelpers::labelNotFound();
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeHWLabel(*label));
  };
}

HttpHandler storage(Service service) {
  return [service](HttpRequest&) -> asio::awaitable<HttpResponse> {
    const auto [inputs, outputs] = service->allLabels();
    json::JsonWriter writer;
    writer.beginObject()
        .member("path", service->storagePath().string())
        .member("inputCount", inputs.size())
        .member("outputCount", outputs.size())
        .endObject();
    co_return HttpResponse::json(HttpStatuses::ok, writer.take());
  };
}

}  // namespace zx4::HWLabelRouteHandlers
