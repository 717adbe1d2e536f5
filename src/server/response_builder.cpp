#include "server/response_builder.hpp"

namespace zx4::ResponseBuilder {

HttpStatus httpStatus(const std::exception& error) {
  const auto* carrier = dynamic_cast<const HttpStatusCarrier*>(&error);
  if (carrier == nullptr) return HttpStatuses::internalServerError;
  return carrier->httpStatus();
}

}  // namespace zx4::ResponseBuilder
