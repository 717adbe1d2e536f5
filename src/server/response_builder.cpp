/*
 * Asks the error's dynamic type for a status, so a caller may catch plain std::exception.
 */
#include "server/response_builder.hpp"

namespace zx4::ResponseBuilder {

HTTPStatus httpStatus(const std::exception& error) {
  const auto* carrier = dynamic_cast<const HTTPStatusCarrier*>(&error);
  if (carrier == nullptr) return HTTPStatuses::internalServerError;
  return carrier->httpStatus();
}

}  // namespace zx4::ResponseBuilder
