#pragma once
// The central mapping from a thrown error to the HTTP status of the answer.

#include <exception>
#include <string_view>

namespace zx4 {

struct HttpStatus {
  int code;
  std::string_view reason;
  friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
};

namespace HttpStatuses {
inline constexpr HttpStatus ok{200, "OK"};
inline constexpr HttpStatus badRequest{400, "Bad Request"};
inline constexpr HttpStatus forbidden{403, "Forbidden"};
inline constexpr HttpStatus notFound{404, "Not Found"};
inline constexpr HttpStatus conflict{409, "Conflict"};
inline constexpr HttpStatus internalServerError{500, "Internal Server Error"};
}  // namespace HttpStatuses

namespace ResponseBuilder {
// Error types are tested in a fixed order; the first that matches decides,
// and within it the case. Any other error is a 500.
HttpStatus httpStatus(const std::exception& error);
}  // namespace ResponseBuilder

}  // namespace zx4
