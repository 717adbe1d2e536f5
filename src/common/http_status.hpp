#pragma once
// The HTTP status of an answer. It lives below the server so that each error
// type can state the status it answers with (HTTPStatusCarrier) without
// the server knowing the error types.

#include <string_view>

namespace zx4 {

struct HTTPStatus {
  int code;
  std::string_view reason;
  friend bool operator==(const HTTPStatus&, const HTTPStatus&) = default;
};

namespace HTTPStatuses {
inline constexpr HTTPStatus ok{200, "OK"};
inline constexpr HTTPStatus badRequest{400, "Bad Request"};
inline constexpr HTTPStatus forbidden{403, "Forbidden"};
inline constexpr HTTPStatus notFound{404, "Not Found"};
inline constexpr HTTPStatus conflict{409, "Conflict"};
inline constexpr HTTPStatus internalServerError{500, "Internal Server Error"};
inline constexpr HTTPStatus serviceUnavailable{503, "Service Unavailable"};
}  // namespace HTTPStatuses

// The part of an error that names the status of a request failing with it.
// Every TypedError is one; the server asks it and answers 500 for an error
// that is not.
class HTTPStatusCarrier {
 public:
  virtual ~HTTPStatusCarrier() = default;
  // A failure of the system itself unless the error type says otherwise.
  virtual HTTPStatus httpStatus() const noexcept { return HTTPStatuses::internalServerError; }

 protected:
  HTTPStatusCarrier() = default;
  HTTPStatusCarrier(const HTTPStatusCarrier&) = default;
  HTTPStatusCarrier& operator=(const HTTPStatusCarrier&) = default;
};

}  // namespace zx4
