#pragma once
// The session registry's one refusal: it is full.

#include <cstddef>
#include <string>

#include "common/http_status.hpp"
#include "common/typed_error.hpp"

namespace zx4 {

enum class SessionRegistryErrorCase { capacityExceeded };

class SessionRegistryError : public TypedError<SessionRegistryErrorCase> {
 public:
  static SessionRegistryError capacityExceeded(std::size_t limit) {
    return {SessionRegistryErrorCase::capacityExceeded,
            "Too many monitoring sessions (limit: " + std::to_string(limit) + ")", limit};
  }

  std::size_t limit() const noexcept { return limit_; }

  // A full registry frees up as idle sessions are reaped: try again later.
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::serviceUnavailable; }

 private:
  SessionRegistryError(SessionRegistryErrorCase kind, std::string message, std::size_t limit)
      : TypedError(kind, std::move(message)), limit_(limit) {}

  std::size_t limit_;
};

}  // namespace zx4
