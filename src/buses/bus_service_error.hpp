#pragma once
// The bus service's own refusals. The sentence never holds the bus name; the
// HTTP layer reports the name beside it.

#include <string>

#include "common/http_status.hpp"
#include "common/typed_error.hpp"

namespace zx4 {

enum class BusServiceErrorCase {
  renameProtectedBus,
  deleteProtectedBus,
  removeProtectedBusStream,
  busNotFound,
  sourceNotFound,
};

class BusServiceError : public TypedError<BusServiceErrorCase> {
 public:
  static BusServiceError renameProtectedBus(std::string busName) {
    return {BusServiceErrorCase::renameProtectedBus, "Cannot rename protected bus", std::move(busName)};
  }
  static BusServiceError deleteProtectedBus(std::string busName) {
    return {BusServiceErrorCase::deleteProtectedBus, "Cannot delete protected bus", std::move(busName)};
  }
  static BusServiceError removeProtectedBusStream(std::string busName) {
    return {BusServiceErrorCase::removeProtectedBusStream, "Cannot remove browser stream from protected bus",
            std::move(busName)};
  }
  static BusServiceError busNotFound() { return {BusServiceErrorCase::busNotFound, "Bus not found", {}}; }
  static BusServiceError sourceNotFound() {
    return {BusServiceErrorCase::sourceNotFound, "Bus or source not found", {}};
  }

  // The protected-bus refusals are conflicts; the others find nothing.
  HTTPStatus httpStatus() const noexcept override {
    switch (kind()) {
      case BusServiceErrorCase::busNotFound:
      case BusServiceErrorCase::sourceNotFound:
        return HTTPStatuses::notFound;
      case BusServiceErrorCase::renameProtectedBus:
      case BusServiceErrorCase::deleteProtectedBus:
      case BusServiceErrorCase::removeProtectedBusStream:
        return HTTPStatuses::conflict;
    }
    return HTTPStatuses::conflict;
  }

  // The protected bus's name as it was when refused; empty for not-found.
  const std::string& busName() const { return busName_; }

  friend bool operator==(const BusServiceError& a, const BusServiceError& b) {
    return a.kind() == b.kind() && a.busName_ == b.busName_;
  }

 private:
  BusServiceError(BusServiceErrorCase kind, const char* message, std::string busName)
      : TypedError(kind, message), busName_(std::move(busName)) {}

  std::string busName_;
};

}  // namespace zx4
