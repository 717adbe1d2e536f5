/*
 * Holds the request and answer types' behaviour: header lookup and replacement, the body limit,
 * and ready-made answers. Body bytes arrive through `appendBody`, which only notes that the limit
 * was passed; the error surfaces when a handler calls `body()`, so a route that never reads the
 * body is not disturbed by it.
 */
#include "server/http_message.hpp"

#include <algorithm>
#include <array>

#include "server/json_serializer.hpp"

namespace zx4 {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> HTTPHeaders::first(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    // The view points into the stored field; `add` or `set` on these headers can leave it
    // dangling.
    if (equalsIgnoringCase(fieldName, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void HTTPHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::set(std::string_view name, std::string value) {
  // The old fields go before `name` is copied, so `name` must not be a view into one of them. The
  // new field lands at the end, not in the old place.
  std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
  fields_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> PathParameters::get(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

RequestBodyError RequestBodyError::tooLarge(std::size_t limit) {
  return RequestBodyError(RequestBodyErrorCase::tooLarge,
                          "Request body is larger than the limit of " + std::to_string(limit) +
                              " bytes");
}

const std::string& HTTPRequest::body() const {
  if (bodyOverLimit_) throw RequestBodyError::tooLarge(bodyLimit_);
  return body_;
}

void HTTPRequest::appendBody(std::string_view bytes) {
  if (bodyOverLimit_) return;
  // Subtracting avoids an overflowing sum, but needs the limit never to be set below what is
  // already held. With a limit of 10240 and 10000 bytes held, 240 more fit; 241 discard the whole
  // body, and later pieces are ignored.
  if (bytes.size() > bodyLimit_ - body_.size()) {
    bodyOverLimit_ = true;
    body_.clear();
    body_.shrink_to_fit();
    return;
  }
  body_.append(bytes);
}

HTTPResponse HTTPResponse::json(HTTPStatus status, std::string body) {
  HTTPResponse response;
  response.status = status;
  response.headers.add("Content-Type", "application/json");
  response.body = std::move(body);
  return response;
}

HTTPResponse HTTPResponse::error(const std::exception& error) {
  return json(ResponseBuilder::httpStatus(error), JSONSerializer::serializeError(error));
}

HTTPResponse HTTPResponse::empty(HTTPStatus status) {
  HTTPResponse response;
  response.status = status;
  return response;
}

HTTPStatus httpStatus(int code) {
  // The array size must grow with the table: a row too many does not compile.
  static constexpr std::array<HTTPStatus, 23> kKnown{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
  }};
  const auto found =
      std::find_if(kKnown.begin(), kKnown.end(), [code](const HTTPStatus& s) { return s.code == code; });
  if (found != kKnown.end()) return *found;
  // The code is kept as given; only the phrase is generic.
  return HTTPStatus{code, "Unknown"};
}

}  // namespace zx4
