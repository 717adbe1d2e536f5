// Routing: which handler answers which method and path, and what the chain
// of middleware around the routes sees.

#include "server/http_router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/gating_error.hpp"
#include "server/support/run_sync.hpp"

namespace zx4 {
namespace {

// Calls the router directly and checks which handler answers and what middleware sees. Handlers
// made here write their name and captured parameters into the body, so "bus id=42" shows both the
// route taken and its captures. One helper takes a request through match() and then respond(), and
// another runs a table of such requests. Middleware tests compare a log the test owns, and the
// last test covers the request's own body limit without a router.
HTTPHandler answering(std::string name) {
  return [name](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = name;
    for (const auto& [key, value] : request.parameters.values()) response.body += " " + key + "=" + value;
    co_return response;
  };
}

// The captures must be copied into the request before respond() runs, because the handler reads
// them from there. A failed match passes a null route instead of returning early, so the
// middleware still runs around the 404.
HTTPResponse dispatch(const HTTPRouter& router, std::string method, std::string target) {
  HTTPRequest request;
  request.method = std::move(method);
  request.path = std::move(target);
  auto match = router.match(request.method, request.path);
  if (match) request.parameters = match->parameters;
  return test::runSync(router.respond(request, match ? match->route : nullptr));
}

struct RouteCase {
  std::string method;
  std::string path;
  std::string expected;  // body of the answer, or "404"
};

void expectRoutes(const HTTPRouter& router, const std::vector<RouteCase>& cases) {
  for (const auto& row : cases) {
    const auto response = dispatch(router, row.method, row.path);
    // "404" is a marker checked against the status, so no handler in these tables can carry that
    // name.
    if (row.expected == "404") {
      EXPECT_EQ(response.status.code, 404) << row.method << " " << row.path;
      EXPECT_TRUE(response.body.empty());
    } else {
      EXPECT_EQ(response.body, row.expected) << row.method << " " << row.path;
    }
  }
}

TEST(HTTPRouter, FixedSegmentsBeatParametersWhateverTheOrder) {
  // Both orders are needed: a router taking the first registered match would pass with the fixed
  // route first, but answer "bus id=storage" with the parameter first.
  for (const bool parameterFirst : {true, false}) {
    HTTPRouter router;
    if (parameterFirst) router.get("/api/buses/:id", answering("bus"));
    router.get("/api/buses/storage", answering("storage"));
    if (!parameterFirst) router.get("/api/buses/:id", answering("bus"));
    // PATCH has no fixed route here, so "storage" is captured as the id: the fixed GET route wins
    // only within its own method.
    router.patch("/api/buses/:id", answering("patch"));
    expectRoutes(router, {
                             {"GET", "/api/buses/storage", "storage"},
                             {"GET", "/api/buses/42", "bus id=42"},
                             {"PATCH", "/api/buses/storage", "patch id=storage"},
                             {"DELETE", "/api/buses/42", "404"},
                         });
  }
}

TEST(HTTPRouter, CatchAllTakesOnlyWhatNoOtherRouteTakes) {
  HTTPRouter router;
  // Registered first, so the later routes must win by being more specific, not by order.
  router.get("/**", answering("static"));
  router.get("/", answering("index"));
  router.get("/api/levels", answering("levels"));
  router.get("/api/buses/:id/sources/:sourceId", answering("source"));
  // A trailing slash still reaches "levels". "/api/buses/a/sources" fits the longer route until
  // its last segment is missing, then falls back to the catch-all. That covers GET alone, so POST
  // and HEAD get 404.
  expectRoutes(router, {
                           {"GET", "/", "index"},
                           {"GET", "/api/levels", "levels"},
                           {"GET", "/api/levels/", "levels"},
                           {"GET", "/api/levels/x", "static"},
                           {"GET", "/app.js", "static"},
                           {"GET", "/api/buses/a/sources/b", "source id=a sourceId=b"},
                           {"GET", "/api/buses/a/sources", "static"},
                           {"POST", "/app.js", "404"},
                           {"HEAD", "/api/levels", "404"},
                       });
}

TEST(HTTPRouter, GroupsRegisterUnderTheirPrefix) {
  HTTPRouter router;
  // Neither the prefix nor the subpaths carry a leading slash, so the group supplies the
  // separators; an empty subpath means the prefix itself.
  auto buses = router.group("api/buses");
  buses.get("", answering("list"));
  buses.get(":id", answering("one"));
  buses.post("reload", answering("reload"));
  expectRoutes(router, {
                           {"GET", "/api/buses", "list"},
                           {"GET", "/api/buses/7", "one id=7"},
                           {"POST", "/api/buses/reload", "reload"},
                           {"GET", "/api", "404"},
                       });
  EXPECT_EQ(router.routeCount(), 3u);
}

class Recording final : public Middleware {
 public:
  Recording(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  asio::awaitable<HTTPResponse> handle(HTTPRequest&, MiddlewareNext next) override {
    log_.push_back(name_ + " in");
    try {
      // An error thrown further in surfaces at this co_await, which is why it sits inside the try.
      auto response = co_await next();
      log_.push_back(name_ + " out " + std::to_string(response.status.code));
      co_return response;
    } catch (const std::exception& error) {
      log_.push_back(name_ + " error " + error.what());
      // Rethrown so that outer layers and the router's error mapping still receive it.
      throw;
    }
  }

 private:
  // A reference, so the log must outlive the router holding this middleware; the tests declare the
  // log first.
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(HTTPRouter, MiddlewareWrapsRoutesAndTheNotFoundAnswer) {
  std::vector<std::string> log;
  HTTPRouter router;
  router.use(std::make_shared<Recording>(log, "outer"));
  router.use(std::make_shared<Recording>(log, "inner"));
  router.get("/ok", answering("ok"));
  dispatch(router, "GET", "/ok");
  dispatch(router, "GET", "/missing");
  // The first registered is outermost: it enters first and leaves last. The 404 passes through as
  // an ordinary response, not as an error.
  EXPECT_EQ(log, (std::vector<std::string>{"outer in", "inner in", "inner out 200", "outer out 200", "outer in",
                                           "inner in", "inner out 404", "outer out 404"}));
}

TEST(HTTPRouter, AnUnansweredErrorGetsTheCentralMapping) {
  std::vector<std::string> log;
  HTTPRouter router;
  router.use(std::make_shared<Recording>(log, "audit"));
  router.post("/gated", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    throw GatingError::operationNotAllowedWhileRunning("setBufferSize");
    // Never reached, but it makes the lambda a coroutine, so the throw happens when awaited rather
    // than at the call.
    co_return HTTPResponse{};
  });
  router.post("/other", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    throw std::runtime_error("disk \"full\"");
    co_return HTTPResponse{};
  });
  const auto gated = dispatch(router, "POST", "/gated");
  EXPECT_EQ(gated.status.code, 409);
  EXPECT_EQ(gated.headers.first("Content-Type"), "application/json");
  EXPECT_EQ(gated.body, R"({"error": "Operation 'setBufferSize' not allowed while engine is running"})");
  const auto other = dispatch(router, "POST", "/other");
  EXPECT_EQ(other.status.code, 500);
  EXPECT_EQ(other.body, R"({"error": "disk \"full\""})");
  // Entry 0 is "audit in". Entry 1 shows the middleware saw the exception itself, so the mapping
  // to a response happens outside the chain.
  EXPECT_EQ(log.at(1), "audit error Operation 'setBufferSize' not allowed while engine is running");
}

TEST(HTTPRequest, ABodyOverItsLimitFailsToRead) {
  HTTPRequest request;
  request.setBodyLimit(4);
  request.appendBody("abc");
  EXPECT_EQ(request.body(), "abc");
  // Three bytes fit the limit of 4, and two more make 5. The append itself does not throw; the
  // error comes when the body is read.
  request.appendBody("de");
  EXPECT_TRUE(request.bodyOverLimit());
  EXPECT_THROW(request.body(), RequestBodyError);
}

}  // namespace
}  // namespace zx4
