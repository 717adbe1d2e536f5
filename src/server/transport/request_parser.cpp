/*
 * Feeds bytes to llhttp and gathers its callbacks into one ParsedRequest at a time.
 * onMessageBegin() clears the per-request state, the URL and header callbacks append pieces that
 * may be split over several execute() calls, and onHeadersComplete() builds the request's head and
 * runs the connection's hook. A finished message pauses llhttp, so execute() returns and the
 * caller can take() the request before it passes the unused bytes back in. A callback that refuses
 * input makes the step malformed, with headerTooLarge_ or bodyTooLarge_ telling why for the two
 * limits.
 */
#include "server/transport/request_parser.hpp"

#include <utility>

namespace zx4 {
namespace {

constexpr std::size_t kUsualHeaderFields = 16;

}  // namespace

RequestParser::RequestParser(std::size_t maxHeaderBytes, HeadersComplete onHeaders)
    : maxHeaderBytes_(maxHeaderBytes), onHeaders_(std::move(onHeaders)) {
  llhttp_settings_init(&settings_);
  settings_.on_message_begin = &RequestParser::onMessageBegin;
  settings_.on_url = &RequestParser::onUrl;
  settings_.on_header_field = &RequestParser::onHeaderField;
  settings_.on_header_value = &RequestParser::onHeaderValue;
  settings_.on_header_value_complete = &RequestParser::onHeaderValueComplete;
  settings_.on_headers_complete = &RequestParser::onHeadersComplete;
  settings_.on_body = &RequestParser::onBody;
  settings_.on_message_complete = &RequestParser::onMessageComplete;
  llhttp_init(&parser_, HTTP_REQUEST, &settings_);
  // Set after llhttp_init(), which clears the parser. Each callback finds its object through this
  // pointer, so a RequestParser must stay where it was built.
  parser_.data = this;
}

RequestParser::Step RequestParser::execute(std::string_view data) {
  const llhttp_errno_t result = llhttp_execute(&parser_, data.data(), data.size());
  if (result == HPE_OK) return {Outcome::needMore, data.size()};
  const char* position = llhttp_get_error_pos(&parser_);
  // Two pipelined requests of 40 bytes each in one buffer give complete with 40 consumed; the
  // caller passes in the other 40 next.
  const std::size_t consumed = position != nullptr ? static_cast<std::size_t>(position - data.data()) : data.size();
  if (result == HPE_PAUSED) {
    // Without this the next llhttp_execute() would only report the pause again.
    llhttp_resume(&parser_);
    return {Outcome::complete, consumed};
  }
  if (result == HPE_PAUSED_UPGRADE) return {Outcome::upgrade, consumed};
  return {Outcome::malformed, consumed};
}

ParsedRequest RequestParser::take() { return std::move(current_); }

bool RequestParser::takeContinueRequest() { return std::exchange(continueRequested_, false); }

bool RequestParser::countHeaderBytes(std::size_t length) {
  // Pieces add up over the whole message: with a cap of 100, 60 bytes pass and 41 more fail at
  // 101, while exactly 100 still pass.
  headerBytes_ += length;
  if (headerBytes_ <= maxHeaderBytes_) return true;
  headerTooLarge_ = true;
  return false;
}

int RequestParser::onMessageBegin(llhttp_t* parser) {
  auto& self = RequestParser::self(parser);
  self.current_ = ParsedRequest{};
  // Room for a browser's usual header fields in one allocation rather than
  // one per doubling.
  self.current_.request.headers.reserve(kUsualHeaderFields);
  self.current_.request.peerAddress = self.peerAddress_;
  self.current_.request.secure = self.secure_;
  self.target_.clear();
  self.fieldName_.clear();
  self.fieldValue_.clear();
  self.headerBytes_ = 0;
  self.inMessage_ = true;
  self.headersDone_ = false;
  self.continueRequested_ = false;
  return HPE_OK;
}

int RequestParser::onUrl(llhttp_t* parser, const char* at, std::size_t length) {
  auto& self = RequestParser::self(parser);
  if (!self.countHeaderBytes(length)) return HPE_USER;
  self.target_.append(at, length);
  return HPE_OK;
}

int RequestParser::onHeaderField(llhttp_t* parser, const char* at, std::size_t length) {
  auto& self = RequestParser::self(parser);
  if (!self.countHeaderBytes(length + 4)) return HPE_USER;
  self.fieldName_.append(at, length);
  return HPE_OK;
}

int RequestParser::onHeaderValue(llhttp_t* parser, const char* at, std::size_t length) {
  auto& self = RequestParser::self(parser);
  if (!self.countHeaderBytes(length)) return HPE_USER;
  self.fieldValue_.append(at, length);
  return HPE_OK;
}

int RequestParser::onHeaderValueComplete(llhttp_t* parser) {
  auto& self = RequestParser::self(parser);
  // Trailer fields of a chunked body count against the cap but are not kept.
  if (!self.headersDone_) {
    self.current_.request.headers.add(std::move(self.fieldName_), std::move(self.fieldValue_));
  }
  // The next field appends to these, and a moved-from string has no promised content.
  self.fieldName_.clear();
  self.fieldValue_.clear();
  return HPE_OK;
}

int RequestParser::onHeadersComplete(llhttp_t* parser) {
  auto& self = RequestParser::self(parser);
  auto& request = self.current_.request;
  self.headersDone_ = true;
  // HTTP/0.9 (a request line without version) is not served.
  if (llhttp_get_http_major(parser) != 1) return -1;
  request.method = llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(parser)));
  // Split at the first question mark: "/a?b=1?c" gives the path "/a" and the query "b=1?c".
  const auto question = self.target_.find('?');
  if (question == std::string::npos) {
    request.path = std::move(self.target_);
  } else {
    request.path = self.target_.substr(0, question);
    request.query = self.target_.substr(question + 1);
  }
  if (const auto expect = request.headers.first("Expect"); expect && equalsIgnoringCase(*expect, "100-continue")) {
    self.continueRequested_ = true;
  }
  // Runs before the length check below, as the hook may set the body limit which that check reads.
  if (self.onHeaders_) self.onHeaders_(self.current_);
  // A declared length over the route's limit is answered from the head: its
  // body is never read, let alone invited with "100 Continue", and the route
  // sees it as a body over its limit.
  if ((parser->flags & F_CONTENT_LENGTH) != 0 && parser->content_length > request.bodyLimit()) {
    request.markBodyOverLimit();
    // Set here because -1 ends the parse, and onMessageComplete(), which sets it otherwise, does
    // not run.
    self.current_.http10 = llhttp_get_http_minor(parser) == 0;
    self.bodyTooLarge_ = true;
    self.continueRequested_ = false;
    return -1;
  }
  return HPE_OK;
}

int RequestParser::onBody(llhttp_t* parser, const char* at, std::size_t length) {
  RequestParser::self(parser).current_.request.appendBody(std::string_view(at, length));
  return HPE_OK;
}

int RequestParser::onMessageComplete(llhttp_t* parser) {
  auto& self = RequestParser::self(parser);
  self.inMessage_ = false;
  // The message is already whole, so an invitation not yet taken is dropped.
  self.continueRequested_ = false;
  self.current_.keepAlive = llhttp_should_keep_alive(parser) != 0;
  self.current_.upgrade = parser->upgrade != 0;
  self.current_.http10 = llhttp_get_http_major(parser) == 1 && llhttp_get_http_minor(parser) == 0;
  // An upgrade stops the parser by itself; everything after it is not HTTP.
  return self.current_.upgrade ? HPE_OK : HPE_PAUSED;
}

}  // namespace zx4
