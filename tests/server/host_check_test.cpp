// The Host check: which names mean this machine, read from the Host header,
// the operator's list and the machine's own name, and the middleware's answer.

#include <gtest/gtest.h>

#include <sstream>

#include "server/host_check.hpp"
#include "server/support/run_sync.hpp"

namespace zx4 {
namespace {

TEST(HostCheck, ServesOnlyAddressesLocalhostAndTheNamesGiven) {
  const HostPolicy policy({"studio", "Studio.example.org", "engine.example."});
  const std::vector<std::pair<std::string, bool>> cases{
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"192.168.1.20:8080", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[FE80::1]:80", true},
      {"localhost", true},
      {"LocalHost:8080", true},
      {"localhost.", true},
      {"studio", true},
      {"STUDIO.example.org:8080", true},
      {"engine.example", true},
      {"engine.example:", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"studio.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"127.0.0.1.", false},
      {"127.1", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:80x", false},
      {"[evil.example]", false},
      {"localhost:80x", false},
      {"localhost:123456", false},
      {":8080", false},
      {".", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(policy.allows(host), allowed) << host;
  EXPECT_FALSE(HostPolicy().allows("studio"));
}

TEST(HostCheck, ReadsTheOperatorsList) {
  EXPECT_EQ(parseAllowedHosts(" a.example ,, B.Example:8080 ,\t,[::1], c.example."),
            (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_TRUE(parseAllowedHosts("").empty());
  EXPECT_TRUE(parseAllowedHosts(" , ").empty());
}

TEST(HostCheck, KnowsThisMachineWithAndWithoutItsDomain) {
  std::istringstream noHosts;
  EXPECT_EQ(machineHostNames("Studio.example.org", noHosts),
            (std::vector<std::string>{"studio.example.org", "studio"}));

  std::istringstream hosts(
      "127.0.0.1\tlocalhost\n"
      "127.0.1.1\tstudio.lan STUDIO   # this machine\n"
      "10.0.0.9\tfileserver.lan fileserver\n"
      "# 10.0.0.8 studio.old\n");
  EXPECT_EQ(machineHostNames("studio", hosts), (std::vector<std::string>{"studio", "studio.lan"}));

  std::istringstream again;
  EXPECT_TRUE(machineHostNames("", again).empty());
}

HTTPResponse send(const HTTPRouter& router, const std::string& method, const std::vector<std::string>& hosts) {
  HTTPRequest request;
  request.method = method;
  request.path = "/api/x";
  for (const auto& host : hosts) request.headers.add("Host", host);
  const auto match = router.match(request.method, request.path);
  return test::runSync(router.respond(request, match ? match->route : nullptr));
}

TEST(HostCheck, RefusesEveryMethodOnAForeignOrMissingHost) {
  HTTPRouter router;
  router.use(std::make_shared<HostCheckMiddleware>(HostPolicy({"studio"})));
  const HTTPHandler ok = [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, "{}");
  };
  router.get("/api/x", ok);
  router.post("/api/x", ok);

  struct Case {
    std::string method;
    std::vector<std::string> hosts;
    int status;
  };
  const std::vector<Case> cases{
      {"GET", {"studio:8080"}, 200},
      {"POST", {"127.0.0.1:8080"}, 200},
      {"GET", {"evil.example:8080"}, 403},
      {"POST", {"evil.example:8080"}, 403},
      {"OPTIONS", {"evil.example:8080"}, 403},
      {"GET", {}, 403},
      {"GET", {"localhost", "evil.example"}, 403},
  };
  for (const auto& row : cases) {
    const auto response = send(router, row.method, row.hosts);
    EXPECT_EQ(response.status.code, row.status) << row.method << " " << row.hosts.size();
    if (row.status == 403) {
      EXPECT_EQ(response.body, R"({"error": "Host not allowed"})");
    }
  }
}

}  // namespace
}  // namespace zx4
