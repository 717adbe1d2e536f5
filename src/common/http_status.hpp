#pragma once
// The HTTP status of an answer. It lives below the server so that each error
// type can state the status it answers with (HttpStatusCarrier) without
// the server knowing the error types.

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
inline constexpr HttpStatus serviceUnavailable{503, "Service Unavailable"};
}  // namespace HttpStatuses

// The part of an error that names the status of a request failing with it.
// Every TypedError is one; the server asks it and answers 500 for an error
// that is not.
class HttpStatusCarrier {
 public:
  virtual ~HttpStatusCarrier() = default;
  // A failure of the system itself unless the error type says otherwise.
  virtual HttpStatus httpStatus() const noexcept { return HttpStatuses::internalServerError; }

 protected:
  HttpStatusCarrier() = default;
  HttpStatusCarrier(const HttpStatusCarrier&) = default;
  HttpStatusCarrier& operator=(const HttpStatusCarrier&) = default;
};

}  // namespace zx4
