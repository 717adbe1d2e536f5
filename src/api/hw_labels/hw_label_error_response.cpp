#include "api/hw_labels/hw_label_error_response.hpp"

#include "api/compact_error.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"
#include "server/response_builder.hpp"

namespace zx4::HWLabelRouteHelpers {

HttpResponse storeError(const std::exception& error) {
  return compactError(ResponseBuilder::httpStatus(error), error.what());
}

HttpResponse genericError(const std::exception& error) {
  return HttpResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

HttpResponse invalidLabelId() { return compactError(HttpStatuses::badRequest, "Invalid HW label ID"); }

HttpResponse labelNotFound() { return compactError(HttpStatuses::notFound, "HW label not found"); }

HttpResponse invalidBody() { return compactError(HttpStatuses::badRequest, "Invalid request body"); }

}  // namespace zx4::HWLabelRouteHelpers
