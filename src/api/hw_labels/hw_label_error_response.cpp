/*
 * Builds the label routes' refusals. The fixed sentences come with a fixed status, while
 * storeError and genericError take theirs from the exception and differ only in the shape of the
 * body.
 */
#include "api/hw_labels/hw_label_error_response.hpp"

#include "api/compact_error.hpp"
#include "common/json/error_objects.hpp"
#include "common/json/json_writer.hpp"
#include "server/response_builder.hpp"

namespace zx4::HWLabelRouteHelpers {

HTTPResponse storeError(const std::exception& error) {
  // The exception's own text reaches the client as it stands.
  return compactError(ResponseBuilder::httpStatus(error), error.what());
}

HTTPResponse genericError(const std::exception& error) {
  return HTTPResponse::json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

HTTPResponse invalidLabelId() { return compactError(HTTPStatuses::badRequest, "Invalid HW label ID"); }

HTTPResponse labelNotFound() { return compactError(HTTPStatuses::notFound, "HW label not found"); }

HTTPResponse invalidBody() { return compactError(HTTPStatuses::badRequest, "Invalid request body"); }

}  // namespace zx4::HWLabelRouteHelpers
