#include "server/response_builder.hpp"

#include "common/gating_error.hpp"

namespace zx4::ResponseBuilder {

HttpStatus httpStatus(const std::exception& error) {
  using namespace HttpStatuses;
  if (dynamic_cast<const GatingError*>(&error) != nullptr) return conflict;
  return internalServerError;
}

}  // namespace zx4::ResponseBuilder
