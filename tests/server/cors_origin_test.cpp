// The CORS middleware and the Origin check, each around a small route.

#include <gtest/gtest.h>

#include "server/cors_middleware.hpp"
#include "server/origin_check.hpp"
#include "server/support/run_sync.hpp"

namespace zx4 {
namespace {

HTTPRouter routerWith(std::shared_ptr<Middleware> middleware) {
  HTTPRouter router;
  router.use(std::move(middleware));
  const HTTPHandler ok = [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, "{}");
  };
  router.get("/api/x", ok);
  router.post("/api/x", ok);
  router.put("/api/x", ok);
  router.patch("/api/x", ok);
  router.del("/api/x", ok);
  return router;
}

HTTPResponse send(const HTTPRouter& router, std::string method, HTTPHeaders headers, bool secure = false) {
  HTTPRequest request;
  request.method = std::move(method);
  request.path = "/api/x";
  request.headers = std::move(headers);
  request.secure = secure;
  const auto match = router.match(request.method, request.path);
  return test::runSync(router.respond(request, match ? match->route : nullptr));
}

HTTPHeaders origin(std::string value, std::string host = "engine.local:8080") {
  HTTPHeaders headers;
  headers.add("Host", std::move(host));
  headers.add("Origin", std::move(value));
  return headers;
}

TEST(CORSMiddleware, ReadsTheOriginList) {
  const std::vector<std::pair<std::string, std::set<std::string>>> cases{
      {"", {}},
      {"   \t", {}},
      {",, ,", {}},
      {" https://b.example ,, \thttp://a.example:3000 ", {"http://a.example:3000", "https://b.example"}},
      {"http://a,http://a", {"http://a"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto cors = CORSMiddleware::fromCSVString(text);
    EXPECT_EQ(cors.has_value(), !expected.empty()) << text;
    if (cors) {
      EXPECT_EQ(cors->allowedOrigins(), expected) << text;
    }
  }
}

TEST(CORSMiddleware, AnswersPreflightsAndMarksAllowedAnswers) {
  const auto router = routerWith(std::make_shared<CORSMiddleware>(std::set<std::string>{"http://ui.example"}));

  auto headers = origin("http://ui.example");
  headers.add("Access-Control-Request-Headers", "X-Custom");
  auto preflight = send(router, "OPTIONS", headers);
  EXPECT_EQ(preflight.status.code, 204);
  EXPECT_EQ(preflight.headers.first("Access-Control-Allow-Origin"), "http://ui.example");
  EXPECT_EQ(preflight.headers.first("Access-Control-Allow-Methods"), "GET, POST, PATCH, PUT, DELETE, OPTIONS");
  EXPECT_EQ(preflight.headers.first("Access-Control-Allow-Headers"), "X-Custom");
  EXPECT_EQ(preflight.headers.first("Access-Control-Max-Age"), "86400");
  EXPECT_EQ(preflight.headers.first("Vary"), "Origin");

  preflight = send(router, "OPTIONS", origin("http://ui.example"));
  EXPECT_EQ(preflight.headers.first("Access-Control-Allow-Headers"), "Content-Type, Authorization");

  for (const auto* other : {"http://UI.example", "http://evil.example"}) {
    const auto refused = send(router, "OPTIONS", origin(other));
    EXPECT_EQ(refused.status.code, 204);
    EXPECT_TRUE(refused.headers.empty()) << other;
  }

  const auto get = send(router, "GET", origin("http://ui.example"));
  EXPECT_EQ(get.status.code, 200);
  EXPECT_EQ(get.headers.first("Access-Control-Allow-Origin"), "http://ui.example");
  EXPECT_FALSE(send(router, "GET", {}).headers.contains("Access-Control-Allow-Origin"));
}

TEST(OriginCheck, RefusesForeignOriginsOnMutatingMethods) {
  const auto router = routerWith(std::make_shared<OriginCheckMiddleware>(OriginPolicy({"http://ui.example"})));
  struct Case {
    std::string method;
    std::optional<std::string> origin;
    bool secure;
    int status;
  };
  const std::vector<Case> cases{
      {"POST", std::nullopt, false, 200},
      {"POST", "http://engine.local:8080", false, 200},
      {"POST", "https://engine.local:8080", true, 200},
      {"POST", "https://engine.local:8080", false, 403},
      {"POST", "http://ui.example", false, 200},
      {"POST", "http://evil.example", false, 403},
      {"PUT", "http://evil.example", false, 403},
      {"PATCH", "null", false, 403},
      {"DELETE", "http://engine.local:8080.evil", false, 403},
      {"GET", "http://evil.example", false, 200},
  };
  for (const auto& row : cases) {
    HTTPHeaders headers;
    headers.add("Host", "engine.local:8080");
    if (row.origin) headers.add("Origin", *row.origin);
    const auto response = send(router, row.method, headers, row.secure);
    EXPECT_EQ(response.status.code, row.status) << row.method << " " << row.origin.value_or("(none)");
    if (row.status == 403) {
      EXPECT_EQ(response.body, R"({"error": "Origin not allowed"})");
    }
  }
}

}  // namespace
}  // namespace zx4
