// The zx4 binary as operators and browsers meet it on port 8080: the UI,
// not-found answers, the Origin and Host checks, the audit log, malformed
// requests, CORS and HTTPS. Each test starts its own process with a temporary HOME.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/server_process.hpp"
#include "server/audit_logger.hpp"
#include "server/support/http_test_client.hpp"
#include "settings/global_settings.hpp"
#include "support/lower_case.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using test::HTTPTestClient;
using test::ServerProcess;

// Nothing here hands this number to the process, so it has to equal the port zx4 binds by itself;
// changing it alone makes start() wait on the wrong port.
constexpr unsigned short kPort = 8080;

// Runs the whole suite in a network namespace of its own where the system
// allows it; otherwise the suites that bind 8080 run one at a time.
class PrivateNetwork : public ::testing::Environment {
 public:
  // GoogleTest runs this once before the first test, so the answer is settled by the time a
  // fixture's SetUp reads it, and server processes started later inherit the network entered here.
  void SetUp() override {
    entered = test::enterPrivateNetwork();
    if (!entered) std::fprintf(stderr, "note: no private network namespace, using the host's\n");
  }
  // Static, so that the fixture can read it without holding the environment object; it stays false
  // until SetUp above has run.
  static inline bool entered = false;
};
// Registration has to happen before RUN_ALL_TESTS, which the initializer of a namespace-scope
// constant achieves without a main of its own. GoogleTest takes ownership of the object, so it
// must not be deleted here.
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// GoogleTest builds a new fixture for each test, so home folder, settings and process are never
// shared between tests. A test chooses its environment by calling start() itself; until then
// server_ is null.
class HTTPEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On the host's network the server must not reach a public time server.
    if (!PrivateNetwork::entered) seedSyncOff();
  }
  // Has to run before start(), so that the file is in place when the process comes up. The
  // settings go through the program's own encoder, which keeps the file in step with its format.
  void seedSyncOff() {
    GlobalSettingsFile file;
    file.settings.sync.ntpEnabled = false;
    // An ofstream does not create missing folders, and the home is still empty at this point.
    fs::create_directories(home_ / ".zx4");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is whole before any server starts.
    std::ofstream(home_ / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(file).pretty();
  }
  void TearDown() override { server_.reset(); }

  // Starts zx4; false when it does not come to listen on `port`.
  bool start(std::vector<std::string> environment = {}, unsigned short port = kPort) {
    // The vector is taken by value, so these additions stay out of the caller's list. With HOME in
    // the temporary folder, the seeded settings and the audit files are found under the same home_
    // the tests read.
    environment.push_back("HOME=" + home_.string());
    environment.push_back("ZX4_LOG_FILE=" + (home_ / "debug.log").string());
    // The process object is kept even when the wait below fails, so a test that expects a failed
    // start can still ask for its exit status and output.
    server_ = std::make_unique<ServerProcess>(environment);
    return server_->waitUntilListening(port);
  }

  // Reads the file of the day on which it is called, in the server's home. A file that is not
  // there gives an empty string rather than a failure, so callers check the number of entries.
  std::string auditFile() const {
    std::ifstream file(home_ / ".zx4" / "audit" / ("audit-" + AuditLogger::dayKey(std::chrono::system_clock::now()) + ".log"));
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The order of these members matters: home_ is initialised from temporary_, and destruction runs
  // in reverse, so server_ goes before the folder it works in.
  test::TemporaryFolder temporary_{"zx4-e2e"};
  fs::path home_ = temporary_.path();
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(HTTPEndToEndTest, ServesTheUiAndNotFoundForEverythingElse) {
  ASSERT_TRUE(start());
  HTTPTestClient client("127.0.0.1", kPort);
  auto answer = client.request("GET", "/");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(answer.body.find("<html"), std::string::npos);
  answer = client.request("GET", "/index.html");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(client.request("GET", "/app/missing.js").status, 404);
  EXPECT_EQ(client.request("GET", "/api/unknown").status, 404);
  // The file exists, as the GET above shows, but another method on it is answered as not found
  // rather than as a method not allowed.
  EXPECT_EQ(client.request("DELETE", "/index.html").status, 404);
  // Written out as raw bytes so that the ".." is sent exactly as it stands, one level above the UI
  // folder.
  const auto escape = test::rawExchange("127.0.0.1", kPort,
                                        "GET /../version.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix;
  // the same form is used for status lines further down.
  EXPECT_EQ(escape.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << escape;
}

// Any client may ask for a name longer than the system allows: that is not
// found, and nothing is logged as an error.
TEST_F(HTTPEndToEndTest, ANameTooLongIsNotFoundWithoutAnErrorLine) {
  ASSERT_TRUE(start());
  HTTPTestClient client("127.0.0.1", kPort);
  // Linux file systems commonly allow 255 bytes in one name. The first target exceeds that by one
  // in the last name, the second in a folder on the way; both paths as a whole stay short, so the
  // single name is what is too long.
  for (const std::string& target : {"/" + std::string(256, 'a'), "/" + std::string(300, 'b') + "/index.html"}) {
    EXPECT_EQ(client.request("GET", target).status, 404) << target.size();
  }
  std::ifstream file(home_ / "debug.log");
  const std::string log{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(log.find("Error reading file"), std::string::npos) << log;
}

// A path that comes back to the UI folder itself is answered as "/" is,
// and nothing is logged as an error.
TEST_F(HTTPEndToEndTest, APathBackToTheUiFolderIsAnsweredAsTheFoldersOwnPath) {
  ASSERT_TRUE(start());
  HTTPTestClient client("127.0.0.1", kPort);
  const auto index = client.request("GET", "/");
  ASSERT_EQ(index.status, 200);
  // Each target climbs exactly as many levels as it went down: "/app/x/../.." goes two down and
  // two up. None ends above the UI folder, unlike "/../version.json", which is not found.
  for (const std::string target : {"/a/..", "/app/x/../..", "/."}) {
    const auto answer = client.request("GET", target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.body, index.body) << target;
  }
  std::ifstream file(home_ / "debug.log");
  const std::string log{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(log.find("Error reading file"), std::string::npos) << log;
}

TEST_F(HTTPEndToEndTest, AuditsEveryMutatingRequestWithThePeerAddress) {
  ASSERT_TRUE(start());
  HTTPTestClient client("127.0.0.1", kPort);
  // A bus body without a name is refused, and audited with its status.
  EXPECT_EQ(client.request("POST", "/api/buses?x=1", "{}", {{"User-Agent", "e2e/1"}}).status, 400);
  // A read between the two changes: it must leave no entry, which is why exactly two are expected
  // below.
  EXPECT_EQ(client.request("GET", "/").status, 200);
  // A pan-law body without a law is refused, and audited all the same.
  EXPECT_EQ(client.request("PUT", "/api/settings/pan-law", "{}").status, 400);
  std::istringstream lines(auditFile());
  std::vector<std::string> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  // Asserted rather than expected, because the lines after it index both entries.
  ASSERT_EQ(entries.size(), 2u) << auditFile();
  // The path is recorded with its query, and its slashes are escaped as "\/" in the JSON, so the
  // pattern has to carry the backslashes too.
  EXPECT_NE(entries[0].find(R"("method":"POST","path":"\/api\/buses?x=1","status":400,)"), std::string::npos)
      << entries[0];
  // The closing brace in the pattern pins these two as the last members of the entry.
  EXPECT_NE(entries[0].find(R"("ip":"127.0.0.1","userAgent":"e2e\/1"})"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find(R"("method":"PUT")"), std::string::npos);
}

TEST_F(HTTPEndToEndTest, RefusesForeignOriginsOnMutationsAndUpgrades) {
  ASSERT_TRUE(start());
  HTTPTestClient client("127.0.0.1", kPort);
  const auto refused = client.request("POST", "/api/tracks/create", "{}", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error": "Origin not allowed"})");
  // The same foreign origin may still read; only requests that change something, and upgrades, are
  // refused for it.
  EXPECT_EQ(client.request("GET", "/", "", {{"Origin", "http://evil.example"}}).status, 200);
  // A local origin passes even though it names no port while the server listens on 8080; status
  // 201 shows that the request reached the track route.
  EXPECT_EQ(client.request("POST", "/api/tracks/create", "{}", {{"Origin", "http://127.0.0.1"}}).status, 201);

  // An upgrade is a GET by its method, so this shows that it does not get the pass given to the
  // plain GET above.
  test::WebSocketTestClient foreign("127.0.0.1", kPort);
  int status = 0;
  EXPECT_FALSE(foreign.open("/ws/levels", {{"Origin", "http://evil.example"}}, &status));
  EXPECT_EQ(status, 403);
}

// A page on another site reaches the engine through a name it points at
// this machine; only local names and the operator's are answered.
TEST_F(HTTPEndToEndTest, AnswersOnlyLocalAndAllowedHostNames) {
  // The foreign origin is deliberately allowed here, so a 403 for "evil.example" below can only
  // come from the Host check and not from the Origin check.
  ASSERT_TRUE(start({"ZX4_ALLOWED_HOSTS=studio.example", "ZX4_CORS_ORIGINS=http://evil.example:8080"}));
  // gethostname need not end a truncated name with a zero; the zeroed array and the size reduced
  // by one make sure there is one.
  char machine[256] = {};
  ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
  const std::vector<std::pair<std::string, int>> cases{
      {"localhost:8080", 200},      {"127.0.0.1:8080", 200},    {"[::1]:8080", 200},
      {"Studio.Example:8080", 200}, {std::string(machine), 200}, {"evil.example:8080", 403},
  };
  // Host names match whatever their case, as "Studio.Example" shows, and the machine's own name is
  // accepted without a port. Each name is tried on a UI path and on an API path, since both must
  // apply the check.
  for (const auto& [host, status] : cases) {
    for (const auto* target : {"/", "/api/levels"}) {
      HTTPTestClient client("127.0.0.1", kPort);
      const auto answer = client.request("GET", target, "", {{"Host", host}});
      EXPECT_EQ(answer.status, status) << host << " " << target;
      if (status == 403) {
        EXPECT_EQ(answer.body, R"({"error": "Host not allowed"})");
      }
    }
  }
  HTTPTestClient client("127.0.0.1", kPort);
  // Even a preflight from an allowed origin is refused under a foreign host, where
  // CorsOriginsAnswerPreflightsAndMayMutate gets 204 under a local one.
  EXPECT_EQ(client.request("OPTIONS", "/api/buses", "",
                           {{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}})
                .status,
            403);
  const auto noHost = test::rawExchange("127.0.0.1", kPort, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(noHost.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << noHost;

  test::WebSocketTestClient foreign("127.0.0.1", kPort);
  int refused = 0;
  EXPECT_FALSE(foreign.open("/ws/levels", {{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}},
                            &refused));
  EXPECT_EQ(refused, 403);
  // The counterpart to the refused upgrade: with a local host and origin the same path opens, so
  // the refusal was not about the route.
  test::WebSocketTestClient local("127.0.0.1", kPort);
  EXPECT_TRUE(local.open("/ws/levels", {{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}}));
}

TEST_F(HTTPEndToEndTest, AnswersMalformedRequestsWith400AndKeepsRunning) {
  ASSERT_TRUE(start());
  // In the third case the chunk announces 5 bytes, which "abc\r\n" fills exactly; the line end due
  // after them is then "zz", so the framing is broken. The second carries a 65536-byte cookie, and
  // the fourth gives two conflicting ways to find the body's end.
  const std::vector<std::string> cases{
      "NOT A REQUEST\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nCookie: " + std::string(64 * 1024, 'c') + "\r\n\r\n",
      "POST /api/buses HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc\r\nzz\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n",
  };
  for (const auto& bytes : cases) {
    const auto answer = test::rawExchange("127.0.0.1", kPort, bytes);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << bytes.substr(0, 40) << " -> " << answer;
  }
  // A 400 alone does not show that the process survived, so it is checked to be alive and then to
  // serve a normal request.
  EXPECT_TRUE(server_->running());
  HTTPTestClient client("127.0.0.1", kPort);
  EXPECT_EQ(client.request("GET", "/").status, 200);
}

TEST_F(HTTPEndToEndTest, CorsOriginsAnswerPreflightsAndMayMutate) {
  // The list is split at the comma and the blank after it is not part of an origin. The answers
  // below name only the origin that asked, not the whole list.
  ASSERT_TRUE(start({"ZX4_CORS_ORIGINS=http://ui.example, http://other.example"}));
  HTTPTestClient client("127.0.0.1", kPort);
  const auto preflight = client.request("OPTIONS", "/api/buses", "", {{"Origin", "http://ui.example"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://ui.example");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  const auto mutation = client.request("POST", "/api/buses", "{}", {{"Origin", "http://ui.example"}});
  EXPECT_EQ(mutation.status, 400);  // reached the bus routes, which want a name
  EXPECT_EQ(mutation.header("Access-Control-Allow-Origin"), "http://ui.example");
  // The same request as the mutation above but from an unlisted origin: it stops at 403 before the
  // bus routes could answer 400.
  EXPECT_EQ(client.request("POST", "/api/buses", "{}", {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(HTTPEndToEndTest, ServesHTTPSBesideLoopbackHTTPWithAPair) {
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}, 8443));
  // start() waited for 8443 only, and one port listening does not prove that the other is.
  ASSERT_TRUE(server_->waitUntilListening(kPort));
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(test::tlsExchange("127.0.0.1", 8443, request).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(test::rawExchange("127.0.0.1", kPort, request).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // The banner says where HTTPS is served.
  const std::string banner = "Serving HTTPS on port 8443; plain HTTP on port 8080 answers on 127.0.0.1 only\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->output().find(banner) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
  }
  // Searched once more because the loop also ends at the deadline, without the banner.
  EXPECT_NE(server_->output().find(banner), std::string::npos) << server_->output();
}

// Over TLS 1.2 the server's order of suites decides, whatever order the
// client offers them in.
TEST_F(HTTPEndToEndTest, TLS12FollowsTheServersCipherOrder) {
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}, 8443));
  // The client puts CHACHA20 first every time, so a server following its order would pick that in
  // all three cases. Removing the expected suite from each offer in turn shows the server's own
  // ranking: AES128, then AES256, then CHACHA20.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
      {"ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
  };
  for (const auto& [offered, chosen] : cases) {
    EXPECT_EQ(test::tls12CipherChosen("127.0.0.1", 8443, offered), chosen) << offered;
  }
}

// Every answer, whoever makes it, forbids content sniffing; none but the
// upgrade (whose Server field Beast adds) names server software.
TEST_F(HTTPEndToEndTest, EveryAnswerSaysNosniffAndNamesNoServer) {
  ASSERT_TRUE(start());
  // Left without the blank line that ends a request head, so that a case can add an Origin field
  // or end the head at once.
  const std::string upgrade =
      "GET /ws/levels HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "200"},
      {"GET /app/missing.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "404"},
      {"GET /api/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "200"},
      {"POST /api/buses HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       "400"},
      {"NOT A REQUEST\r\n\r\n", "400"},
      {upgrade + "Origin: http://evil.example\r\n\r\n", "403"},
      {upgrade + "\r\n", "101"},
  };
  for (const auto& [request, status] : cases) {
    const auto answer = test::rawExchange("127.0.0.1", kPort, request);
    // The two extra characters keep the line end of the last field, so a search for "\r\n" on both
    // sides finds a field in any position. Field names ignore case, hence the lower case. Without
    // a blank line the sum wraps round to 1, leaving a single character that fails the checks
    // below.
    const auto head = test::toLower(answer.substr(0, answer.find("\r\n\r\n") + 2));
    EXPECT_EQ(head.rfind("http/1.1 " + status + " ", 0), 0u) << request << " -> " << answer;
    EXPECT_NE(head.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nserver:"), std::string::npos) << head;
  }
}

TEST_F(HTTPEndToEndTest, AnIncompletePairEndsTheProcessWithStatus1) {
  // False is the expected result: the process has to end before it listens on any port the test
  // waits for.
  EXPECT_FALSE(start({"ZX4_TLS_CERT=/nowhere/cert.pem"}));
  // Waiting for the exit first also means that the message has been written by the time the output
  // is searched.
  EXPECT_EQ(server_->waitForExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(server_->output().find("Server error: TLS configuration incomplete: ZX4_TLS_CERT is set but "
                                   "ZX4_TLS_KEY is not. Set both, or neither to serve as ~/.zx4/tls.json says (by "
                                   "default HTTPS with the engine's own pair).\n"),
            std::string::npos)
      << server_->output();
}

}  // namespace
}  // namespace zx4
