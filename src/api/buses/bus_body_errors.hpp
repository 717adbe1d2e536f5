#pragma once
// Why a bus route could not take its body. Every one of them is the
// request's fault, so each answers 400 with its sentence.

#include <string>
#include <string_view>

#include "common/http_status.hpp"
#include "common/typed_error.hpp"

namespace zx4 {

enum class BusBodyErrorCase {
  undecodable,           // not JSON, not an object, a key of the wrong type or range
  preFaderNotSupported,  // a send may only be summed after its fader
  missingField,          // a consumer body without "name", "type" or "config"
  invalidJSON,           // a consumer body that is JSON but not an object
};

class BusBodyError : public TypedError<BusBodyErrorCase> {
 public:
  // `reason` is the reader's own sentence, naming the key.
  static BusBodyError undecodable(const std::string& reason) { return {BusBodyErrorCase::undecodable, reason}; }
  static BusBodyError preFaderNotSupported() {
    return {BusBodyErrorCase::preFaderNotSupported,
            "position: only \"postFader\" is supported (the engine sums post-fader only)"};
  }
  static BusBodyError missingField(std::string_view key) {
    return {BusBodyErrorCase::missingField, "Missing field: " + std::string(key)};
  }
  static BusBodyError invalidJSON() { return {BusBodyErrorCase::invalidJSON, "Invalid JSON"}; }

  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
