// Requests answered at once: plain handlers, the middleware's plain steps,
// and the same answers whether the router answers at once or through its
// coroutine.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "common/gating_error.hpp"
#include "server/answer_room.hpp"
#include "server/audit_middleware.hpp"
#include "server/cors_middleware.hpp"
#include "server/host_check.hpp"
#include "server/http_router.hpp"
#include "server/origin_check.hpp"
#include "server/support/run_sync.hpp"
#include "server/transport/response_writer.hpp"

namespace zx4 {
namespace {

// The route parameters and the answer room are not set here: routeOf fills in the first, and a
// test that wants a room attaches it.
HTTPRequest requestFor(std::string method, std::string path, HTTPHeaders headers = {}) {
  HTTPRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.headers = std::move(headers);
  return request;
}

// Does the matching that comes before either way of answering, and stores the path parameters in
// the request, where handlers look for them. A null result means no route matched; the router
// accepts that too and answers it itself.
const HTTPRoute* routeOf(const HTTPRouter& router, HTTPRequest& request) {
  auto match = router.match(request.method, request.path);
  if (!match) return nullptr;
  request.parameters = match->parameters;
  return match->route;
}

// The answer as the connection writes it, so that two answers compare byte
// for byte.
std::string wire(const HTTPResponse& response) {
  std::string out;
  appendResponse(out, response, {true, false, false});
  return out;
}

// The request is taken by value because matching writes into it and handlers receive it mutable.
// The caller's copy stays unchanged for the second way of answering, and this one lives until
// runSync has finished the coroutine.
std::string awaited(const HTTPRouter& router, HTTPRequest request) {
  const auto* route = routeOf(router, request);
  return wire(test::runSync(router.respond(request, route)));
}

// No value means that the router declined and the request has to be awaited; it is not an error
// answer.
std::optional<std::string> atOnce(const HTTPRouter& router, HTTPRequest request) {
  const auto* route = routeOf(router, request);
  auto response = router.respondAtOnce(request, route);
  if (!response) return std::nullopt;
  return wire(*response);
}

TEST(HTTPRouterAtOnce, AnswersPlainHandlersAndDeclinesWhatMustBeAwaited) {
  HTTPRouter router;
  router.get("/plain/:id", [](HTTPRequest& request) {
    return HTTPResponse::json(HTTPStatuses::ok, "\"" + std::string(*request.parameters.get("id")) + "\"");
  });
  // The return type tells the two kinds of handler apart: one that returns an awaitable cannot be
  // answered at once.
  router.get("/awaited", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, "\"awaited\"");
  });
  // This route has a quick handler and an awaited one. For "/cached/yes" the first gives "quick";
  // for "/cached/no" it returns nothing, so the router declines at once and the coroutine gives
  // "read".
  router.add(
      "GET", "/cached/:hit", [](HTTPRequest& request) -> std::optional<HTTPResponse> {
        if (request.parameters.get("hit") != "yes") return std::nullopt;
        return HTTPResponse::json(HTTPStatuses::ok, "\"quick\"");
      },
      [](HTTPRequest&) -> asio::awaitable<HTTPResponse> { co_return HTTPResponse::json(HTTPStatuses::ok, "\"read\""); });
  // Neither "api" nor "plain" has a slash, yet the route is reached as "/api/plain": the group
  // joins them.
  auto group = router.group("api");
  group.get("plain", [](HTTPRequest&) { return HTTPResponse::empty(httpStatus(204)); });

  struct Case {
    std::string path;
    bool answeredAtOnce;
    std::string body;  // of the answer, either way
  };
  const std::vector<Case> cases{
      {"/plain/7", true, "\"7\""},      {"/awaited", false, "\"awaited\""},  {"/cached/yes", true, "\"quick\""},
      {"/cached/no", false, "\"read\""}, {"/api/plain", true, ""},           {"/missing", true, ""},
  };
  for (const auto& row : cases) {
    const auto request = requestFor("GET", row.path);
    const auto awaitedAnswer = awaited(router, request);
    // With the blank line that ends the headers in front, the match covers the whole body and not
    // just its tail. For an empty body it shows that nothing follows the headers.
    EXPECT_TRUE(awaitedAnswer.ends_with("\r\n\r\n" + row.body)) << row.path << ": " << awaitedAnswer;
    const auto quickAnswer = atOnce(router, request);
    EXPECT_EQ(quickAnswer.has_value(), row.answeredAtOnce) << row.path;
    if (quickAnswer) {
      EXPECT_EQ(*quickAnswer, awaitedAnswer) << row.path;
    }
  }
}

// Logs what it is asked and told; refuses when told to.
class LoggingRoom final : public AnswerRoom {
 public:
  // The log is kept by reference and shared with the route handlers, so the order of entries shows
  // the order of calls. It has to outlive the room.
  explicit LoggingRoom(std::vector<std::string>& log) : log_(log) {}
  // An empty result lets the route go on; a response takes the place of the route's own answer.
  std::optional<HTTPResponse> refusal(const HTTPRequest&) override {
    log_.push_back("asked");
    if (!refuse) return std::nullopt;
    return HTTPResponse::empty(httpStatus(503));
  }
  void built(HTTPResponse& response) override { log_.push_back("built " + std::to_string(response.status.code)); }
  bool refuse = false;

 private:
  std::vector<std::string>& log_;
};

// Whether the router answers at once or through its coroutine, the room
// is asked right before the route builds its answer and told right after;
// a refusal is the answer, and the route builds nothing.
TEST(HTTPRouterAtOnce, TheRequestsRoomIsAskedRightBeforeTheRouteBuildsAndToldRightAfter) {
  std::vector<std::string> log;
  HTTPRouter router;
  router.get("/plain", [&log](HTTPRequest&) {
    log.push_back("build");
    return HTTPResponse::empty(httpStatus(200));
  });
  router.get("/awaited", [&log](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    log.push_back("build");
    co_return HTTPResponse::empty(httpStatus(201));
  });
  LoggingRoom room(log);
  struct Case {
    std::string path;
    bool refuse;
    std::vector<std::string> log;
  };
  // A refused request logs "asked" and nothing more: the handler does not run, and the room is not
  // told of its own 503. Without a route there is nothing to build, so the room is not asked at
  // all.
  const std::vector<Case> cases{
      {"/plain", false, {"asked", "build", "built 200"}},
      {"/awaited", false, {"asked", "build", "built 201"}},
      {"/plain", true, {"asked"}},
      {"/awaited", true, {"asked"}},
      {"/missing", false, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path + (row.refuse ? " refused" : ""));
    room.refuse = row.refuse;
    auto request = requestFor("GET", row.path);
    // The room travels with the request as a plain pointer, so it must live until the answer is
    // made.
    request.answerRoom = &room;
    const auto* route = routeOf(router, request);
    log.clear();
    // The coroutine is used for "/awaited" alone. The other rows dereference the result of
    // respondAtOnce directly, which relies on plain and missing routes being answered at once.
    const auto response = route != nullptr && row.path == "/awaited" ? test::runSync(router.respond(request, route))
                                                                     : *router.respondAtOnce(request, route);
    EXPECT_EQ(log, row.log);
    if (row.refuse) {
      EXPECT_EQ(response.status.code, 503);
    }
  }
}

// Logs its steps; `before` decides as it is told.
class Step final : public Middleware {
 public:
  Step(std::vector<std::string>& log, std::string name, MiddlewareStep::Kind kind)
      : log_(log), name_(std::move(name)), kind_(kind) {}
  // The three kinds steer the chain: pass goes on to the next step, answer ends it with the 403
  // made here, and await asks for handle to be run instead.
  MiddlewareStep before(const HTTPRequest&) const override {
    log_.push_back(name_ + " before");
    if (kind_ == MiddlewareStep::Kind::answer) return MiddlewareStep::answerWith(HTTPResponse::empty(httpStatus(403)));
    return {kind_, {}};
  }
  void after(const HTTPRequest&, HTTPResponse& response) const override {
    log_.push_back(name_ + " after " + std::to_string(response.status.code));
  }
  // Runs in the awaited chain when before returned await. It wraps the rest of the chain, and
  // next() gives the response of everything further in.
  asio::awaitable<HTTPResponse> handle(HTTPRequest&, MiddlewareNext next) override {
    log_.push_back(name_ + " handle");
    co_return co_await next();
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  MiddlewareStep::Kind kind_;
};

TEST(HTTPRouterAtOnce, MiddlewareStepsRunInChainOrder) {
  using Kind = MiddlewareStep::Kind;
  struct Case {
    Kind middle;
    bool answeredAtOnce;
    std::vector<std::string> awaitedLog;
  };
  // With pass, the after steps run in reverse order. When the middle step answers, the inner one
  // is never reached, and only the outer after step sees the 403. When it asks to be awaited, its
  // handle takes the place of its after step.
  const std::vector<Case> cases{
      {Kind::pass, true, {"outer before", "middle before", "inner before", "inner after 200", "middle after 200", "outer after 200"}},
      {Kind::answer, true, {"outer before", "middle before", "outer after 403"}},
      {Kind::await, false, {"outer before", "middle before", "middle handle", "inner before", "inner after 200", "outer after 200"}},
  };
  for (const auto& row : cases) {
    std::vector<std::string> log;
    HTTPRouter router;
    router.use(std::make_shared<Step>(log, "outer", Kind::pass));
    router.use(std::make_shared<Step>(log, "middle", row.middle));
    router.use(std::make_shared<Step>(log, "inner", Kind::pass));
    router.get("/x", [](HTTPRequest&) { return HTTPResponse::empty(HTTPStatuses::ok); });

    awaited(router, requestFor("GET", "/x"));
    EXPECT_EQ(log, row.awaitedLog);
    // Both ways write to the same log, so it is emptied before the second one runs.
    log.clear();
    const bool answered = atOnce(router, requestFor("GET", "/x")).has_value();
    EXPECT_EQ(answered, row.answeredAtOnce);
    // Declining changes nothing: only the plain steps up to the one that
    // asks to be awaited have run.
    const std::vector<std::string> declinedLog{"outer before", "middle before"};
    // An answer given at once must leave the same trace as the awaited one. A declined request
    // stops at the middle step, before handle or the inner step runs.
    EXPECT_EQ(log, answered ? row.awaitedLog : declinedLog);
  }
}

TEST(HTTPRouterAtOnce, ErrorsOfPlainHandlersGetTheCentralMappingUnmarked) {
  std::vector<std::string> log;
  HTTPRouter router;
  router.use(std::make_shared<Step>(log, "cors", MiddlewareStep::Kind::pass));
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void and would not be taken for a plain handler.
  router.get("/gated", [](HTTPRequest&) -> HTTPResponse {
    throw GatingError::operationNotAllowedWhileRunning("setBufferSize");
  });
  router.get("/other", [](HTTPRequest&) -> HTTPResponse { throw std::runtime_error("disk \"full\""); });
  for (const auto* path : {"/gated", "/other"}) {
    const auto request = requestFor("GET", path);
    const auto awaitedAnswer = awaited(router, request);
    EXPECT_EQ(atOnce(router, request), awaitedAnswer) << path;
  }
  EXPECT_TRUE(awaited(router, requestFor("GET", "/gated")).starts_with("HTTP/1.1 409 Conflict\r\n"));
  const auto other = awaited(router, requestFor("GET", "/other"));
  EXPECT_TRUE(other.starts_with("HTTP/1.1 500 ")) << other;
  // The quotes in the exception's message must come out escaped, or the body would not be valid
  // JSON.
  EXPECT_TRUE(other.ends_with(R"({"error": "disk \"full\""})")) << other;
  // Two paths answered in two ways make four passes through the chain, and the two awaited calls
  // after the loop make six.
  EXPECT_EQ(std::count(log.begin(), log.end(), "cors before"), 6);
  // A handler that throws skips the after steps, so the error answer carries nothing they would
  // have added, whichever way it was made.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& line) { return line.starts_with("cors after"); }), 0);
}

// The server's own middleware in its order: what comes at once is what the
// coroutine gives, and mutating requests are left to the awaited audit.
TEST(HTTPRouterAtOnce, TheServersMiddlewareAnswersAtOnceAsItWouldAwaited) {
  HTTPRouter router;
  // The host is checked first, so a foreign Host header gets 403 even when the Origin is a listed
  // one, as the fourth row shows.
  router.use(std::make_shared<HostCheckMiddleware>(HostPolicy({"studio"})));
  router.use(std::make_shared<CORSMiddleware>(std::set<std::string>{"http://ui.example"}));
  router.use(std::make_shared<OriginCheckMiddleware>(OriginPolicy({"http://ui.example"})));
  router.get("/api/x", [](HTTPRequest&) { return HTTPResponse::json(HTTPStatuses::ok, "{}"); });
  router.post("/api/x", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, "{}");
  });
  struct Case {
    std::string method;
    std::string host;
    std::optional<std::string> origin;
    std::string statusLine;
  };
  // The policy names "studio" without a port and "studio:8080" passes. An unlisted origin stops
  // the POST but not the GET, and OPTIONS gets its 204 from the middleware, since no route is
  // registered for that method.
  const std::vector<Case> cases{
      {"GET", "studio:8080", std::nullopt, "HTTP/1.1 200 OK"},
      {"GET", "studio:8080", "http://ui.example", "HTTP/1.1 200 OK"},
      {"GET", "studio:8080", "http://evil.example", "HTTP/1.1 200 OK"},
      {"GET", "evil.example", "http://ui.example", "HTTP/1.1 403 Forbidden"},
      {"OPTIONS", "studio:8080", "http://ui.example", "HTTP/1.1 204 No Content"},
      {"OPTIONS", "studio:8080", "http://evil.example", "HTTP/1.1 204 No Content"},
      {"POST", "studio:8080", "http://evil.example", "HTTP/1.1 403 Forbidden"},
      {"POST", "studio:8080", "http://ui.example", "HTTP/1.1 200 OK"},
  };
  for (const auto& row : cases) {
    HTTPHeaders headers;
    headers.add("Host", row.host);
    if (row.origin) headers.add("Origin", *row.origin);
    const auto request = requestFor(row.method, "/api/x", headers);
    // Each row is awaited first and then tried at once from the same request, so a difference
    // between the answers can only come from the way they were made.
    const auto awaitedAnswer = awaited(router, request);
    EXPECT_TRUE(awaitedAnswer.starts_with(row.statusLine + "\r\n")) << row.method << " " << awaitedAnswer;
    const auto quickAnswer = atOnce(router, request);
    if (quickAnswer) {
      EXPECT_EQ(*quickAnswer, awaitedAnswer) << row.method << " " << row.host;
    }
    // Only a POST that reaches its coroutine handler is left to the await.
    EXPECT_EQ(quickAnswer.has_value(), row.method != "POST" || row.statusLine != "HTTP/1.1 200 OK") << row.method;
  }

  // The audit step is asked on its own, apart from a router, because its choice between pass and
  // await follows from the method.
  const AuditLogMiddleware audit(nullptr);
  for (const auto* method : {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"}) {
    // The methods are C strings, so they are wrapped in string_view to compare their text; a bare
    // comparison would compare addresses.
    const bool mutating = std::string_view(method) != "GET" && std::string_view(method) != "HEAD" &&
                          std::string_view(method) != "OPTIONS";
    const auto step = audit.before(requestFor(method, "/api/x"));
    EXPECT_EQ(step.kind, mutating ? MiddlewareStep::Kind::await : MiddlewareStep::Kind::pass) << method;
  }
}

}  // namespace
}  // namespace zx4
