#pragma once
// What a route handler sees of HTTP: a request (method, path, path
// parameters, query, headers, body, peer address) and the answer it builds
// (status, headers, body). Nothing here knows about sockets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/typed_error.hpp"
#include "server/response_builder.hpp"

namespace zx4 {

// Header fields in arrival order; names compare without regard to case.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or none.
  std::optional<std::string_view> first(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name).has_value(); }
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string_view name, std::string value);

  void reserve(std::size_t count) { fields_.reserve(count); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The values of a route's ":name" segments, as they stand in the path.
class PathParameters {
 public:
  std::optional<std::string_view> get(std::string_view name) const;
  void add(std::string name, std::string value) {
    values_.emplace_back(std::move(name), std::move(value));
  }
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// The body limit of every route that does not name its own.
inline constexpr std::size_t kDefaultBodyLimit = 10'240;

enum class RequestBodyErrorCase { tooLarge };

// Reading a body that went over its route's limit.
class RequestBodyError : public TypedError<RequestBodyErrorCase> {
 public:
  static RequestBodyError tooLarge(std::size_t limit);

 private:
  using TypedError::TypedError;
};

class AnswerRoom;

struct HTTPRequest {
  std::string method;                // "GET", "POST", ...
  std::string path;                  // the target up to "?", not percent-decoded
  std::optional<std::string> query;  // the target after "?", absent without "?"
  HTTPHeaders headers;
  PathParameters parameters;
  std::string peerAddress;  // the client's IP address
  bool secure = false;      // came over HTTPS
  // Set by the router as it hands the request to its route: false for a
  // request that a middleware refused or that matched no route.
  bool routeRan = false;
  // Asked before the route builds its answer and told after (see
  // AnswerRoom); none: the answer is always built.
  AnswerRoom* answerRoom = nullptr;

  // The whole body; throws RequestBodyError when the client sent more than
  // the route's limit (the excess was read and dropped, the connection
  // stays usable).
  const std::string& body() const;

  // Used while the request is read: bytes past the limit are dropped.
  void setBodyLimit(std::size_t limit) { bodyLimit_ = limit; }
  std::size_t bodyLimit() const { return bodyLimit_; }
  void appendBody(std::string_view bytes);
  // The body declared a length over the limit and is never read: body()
  // fails as it does for a body that went over the limit.
  void markBodyOverLimit() { bodyOverLimit_ = true; }
  bool bodyOverLimit() const { return bodyOverLimit_; }

 private:
  std::string body_;
  std::size_t bodyLimit_ = kDefaultBodyLimit;
  bool bodyOverLimit_ = false;
};

struct HTTPResponse {
  HTTPStatus status = HTTPStatuses::ok;
  HTTPHeaders headers;
  std::string body;

  // A JSON answer with Content-Type "application/json".
  static HTTPResponse json(HTTPStatus status, std::string body);
  // The answer of the error-to-status mapping for an error a handler did not
  // answer itself.
  static HTTPResponse error(const std::exception& error);
  // An answer without body.
  static HTTPResponse empty(HTTPStatus status);
};

// The status with its standard reason phrase ("Unknown" for codes not in the
// table).
HTTPStatus httpStatus(int code);

}  // namespace zx4
