#pragma once

#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

enum class GatingErrorCase { operationNotAllowedWhileRunning };

// Refusal of an operation that is not allowed while the engine runs.
class GatingError : public TypedError<GatingErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

  static GatingError operationNotAllowedWhileRunning(const std::string& operation) {
    return GatingError(GatingErrorCase::operationNotAllowedWhileRunning,
                       "Operation '" + operation + "' not allowed while engine is running");
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
