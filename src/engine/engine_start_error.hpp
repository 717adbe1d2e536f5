#pragma once
// A start that a stop overtook: the stop released the output unit while the
// start waited for another service, so the start cannot go on.

#include "common/typed_error.hpp"

namespace zx4 {

enum class EngineStartErrorCase { interrupted };

class EngineStartError : public TypedError<EngineStartErrorCase> {
 public:
  // A start that a stop overtook is a refusal of the moment, like a running
  // engine's.
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

  static EngineStartError interrupted() {
    return {EngineStartErrorCase::interrupted,
            "Engine start interrupted: the engine was stopped while it was starting"};
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
