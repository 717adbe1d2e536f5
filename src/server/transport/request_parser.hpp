#pragma once
// Incremental HTTP/1.1 request parsing over llhttp in strict mode (no lenient
// flags): keep-alive, pipelining and chunked bodies. The parser stops after
// each complete request so the connection can answer it before it reads on.
// The header section has a size cap; a body declared longer than the limit
// that the request's route gives is never read (the request is handed over
// from its head, its body marked over the limit), and any other body is held
// up to that limit, the rest dropped as it arrives.

#include <llhttp.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/http_message.hpp"

namespace zx4 {

struct HTTPRoute;
struct WebSocketRoute;

struct ParsedRequest {
  HTTPRequest request;
  bool keepAlive = true;
  bool upgrade = false;   // the parser stopped after it: the rest is not HTTP
  bool http10 = false;
  // Attached by the connection when the headers were complete.
  const HTTPRoute* httpRoute = nullptr;
  const WebSocketRoute* webSocketRoute = nullptr;
};

class RequestParser {
 public:
  enum class Outcome {
    needMore,   // every byte was used; the request is not complete yet
    complete,   // one request is complete (take() it); bytes may remain
    upgrade,    // an upgrade request is complete; the bytes after it are not HTTP
    malformed,  // not HTTP/1.1 as the parser accepts it: answer 400 and close
  };
  struct Step {
    Outcome outcome;
    std::size_t consumed;  // bytes of the input used
  };
  // Called once the headers are complete: may attach the route and set the
  // body limit.
  using HeadersComplete = std::function<void(ParsedRequest&)>;

  RequestParser(std::size_t maxHeaderBytes, HeadersComplete onHeaders);
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  Step execute(std::string_view data);
  // The request that the last complete or upgrade step finished.
  ParsedRequest take();

  // A request has begun and is not complete yet.
  bool inMessage() const { return inMessage_; }
  // A request has begun and its header section is not complete yet.
  bool inHead() const { return inMessage_ && !headersDone_; }
  // True once per request that asked "Expect: 100-continue" before its body.
  bool takeContinueRequest();
  bool headerTooLarge() const { return headerTooLarge_; }
  // The request declared a body longer than its route's limit (the step was
  // malformed): take() gives the request, whose body is marked over the
  // limit; bodyLimit() is that limit.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  std::size_t bodyLimit() const { return current_.request.bodyLimit(); }

  void setPeer(std::string address, bool secure) {
    peerAddress_ = std::move(address);
    secure_ = secure;
  }

 private:
  static int onMessageBegin(llhttp_t* parser);
  static int onUrl(llhttp_t* parser, const char* at, std::size_t length);
  static int onHeaderField(llhttp_t* parser, const char* at, std::size_t length);
  static int onHeaderValue(llhttp_t* parser, const char* at, std::size_t length);
  static int onHeaderValueComplete(llhttp_t* parser);
  static int onHeadersComplete(llhttp_t* parser);
  static int onBody(llhttp_t* parser, const char* at, std::size_t length);
  static int onMessageComplete(llhttp_t* parser);

  static RequestParser& self(llhttp_t* parser) { return *static_cast<RequestParser*>(parser->data); }
  bool countHeaderBytes(std::size_t length);

  llhttp_settings_t settings_{};
  llhttp_t parser_{};
  std::size_t maxHeaderBytes_;
  HeadersComplete onHeaders_;
  std::string peerAddress_;
  bool secure_ = false;

  ParsedRequest current_;
  std::string target_;
  std::string fieldName_;
  std::string fieldValue_;
  std::size_t headerBytes_ = 0;
  bool inMessage_ = false;
  bool headersDone_ = false;
  bool continueRequested_ = false;
  bool headerTooLarge_ = false;
  bool bodyTooLarge_ = false;
};

}  // namespace zx4
