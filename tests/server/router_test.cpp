// Routing: which handler answers which method and path, and what the chain
// of middleware around the routes sees.

#include "server/http_router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/gating_error.hpp"
#include "server/support/run_sync.hpp"

namespace zx4 {
namespace {

HttpHandler answering(std::string name) {
  return [name](HttpRequest& request) -> asio::awaitable<HttpResponse> {
    HttpResponse response;
    response.body = name;
    for (const auto& [key, value] : request.parameters.values()) response.body += " " + key + "=" + value;
    co_return response;
  };
}

HttpResponse dispatch(const HttpRouter& router, std::string method, std::string target) {
  HttpRequest request;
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

void expectRoutes(const HttpRouter& router, const std::vector<RouteCase>& cases) {
  for (const auto& row : cases) {
    const auto response = dispatch(router, row.method, row.path);
    if (row.expected == "404") {
      EXPECT_EQ(response.status.code, 404) << row.method << " " << row.path;
      EXPECT_TRUE(response.body.empty());
    } else {
      EXPECT_EQ(response.body, row.expected) << row.method << " " << row.path;
    }
  }
}

TEST(HttpRouter, FixedSegmentsBeatParametersWhateverTheOrder) {
  for (const bool parameterFirst : {true, false}) {
    HttpRouter router;
    if (parameterFirst) router.get("/api/buses/:id", answering("bus"));
    router.get("/api/buses/storage", answering("storage"));
    if (!parameterFirst) router.get("/api/buses/:id", answering("bus"));
    router.patch("/api/buses/:id", answering("patch"));
    expectRoutes(router, {
                             {"GET", "/api/buses/storage", "storage"},
                             {"GET", "/api/buses/42", "bus id=42"},
                             {"PATCH", "/api/buses/storage", "patch id=storage"},
                             {"DELETE", "/api/buses/42", "404"},
                         });
  }
}

TEST(HttpRouter, CatchAllTakesOnlyWhatNoOtherRouteTakes) {
  HttpRouter router;
  router.get("/**", answering("static"));
  router.get("/", answering("index"));
  router.get("/api/levels", answering("levels"));
  router.get("/api/buses/:id/sources/:sourceId", answering("source"));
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

TEST(HttpRouter, GroupsRegisterUnderTheirPrefix) {
  HttpRouter router;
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
  asio::awaitable<HttpResponse> handle(HttpRequest&, MiddlewareNext next) override {
    log_.push_back(name_ + " in");
    try {
      auto response = co_await next();
      log_.push_back(name_ + " out " + std::to_string(response.status.code));
      co_return response;
    } catch (const std::exception& error) {
      log_.push_back(name_ + " error " + error.what());
      throw;
    }
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(HttpRouter, MiddlewareWrapsRoutesAndTheNotFoundAnswer) {
  std::vector<std::string> log;
  HttpRouter router;
  router.use(std::make_shared<Recording>(log, "outer"));
  router.use(std::make_shared<Recording>(log, "inner"));
  router.get("/ok", answering("ok"));
  dispatch(router, "GET", "/ok");
  dispatch(router, "GET", "/missing");
  EXPECT_EQ(log, (std::vector<std::string>{"outer in", "inner in", "inner out 200", "outer out 200", "outer in",
                                           "inner in", "inner out 404", "outer out 404"}));
}

TEST(HttpRouter, AnUnansweredErrorGetsTheCentralMapping) {
  std::vector<std::string> log;
  HttpRouter router;
  router.use(std::make_shared<Recording>(log, "audit"));
  router.post("/gated", [](HttpRequest&) -> asio::awaitable<HttpResponse> {
    throw GatingError::operationNotAllowedWhileRunning("setBufferSize");
    co_return HttpResponse{};
  });
  router.post("/other", [](HttpRequest&) -> asio::awaitable<HttpResponse> {
    throw std::runtime_error("disk \"full\"");
    co_return HttpResponse{};
  });
  const auto gated = dispatch(router, "POST", "/gated");
  EXPECT_EQ(gated.status.code, 409);
  EXPECT_EQ(gated.headers.first("Content-Type"), "application/json");
  EXPECT_EQ(gated.body, R"({"error": "Operation 'setBufferSize' not allowed while engine is running"})");
  const auto other = dispatch(router, "POST", "/other");
  EXPECT_EQ(other.status.code, 500);
  EXPECT_EQ(other.body, R"({"error": "disk \"full\""})");
  EXPECT_EQ(log.at(1), "audit error Operation 'setBufferSize' not allowed while engine is running");
}

TEST(HttpRequest, ABodyOverItsLimitFailsToRead) {
  HttpRequest request;
  request.setBodyLimit(4);
  request.appendBody("abc");
  EXPECT_EQ(request.body(), "abc");
  request.appendBody("de");
  EXPECT_TRUE(request.bodyOverLimit());
  EXPECT_THROW(request.body(), RequestBodyError);
}

}  // namespace
}  // namespace zx4
