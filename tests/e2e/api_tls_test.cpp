// The TLS family through the real binary: the screen follows the
// declaration on disk while origin and coverage describe what the start-up
// served, the mode declaration and its refusals, and the regeneration's
// answers, each action pushing the machine report before it answers. Each
// suite runs in a network namespace of its own; only the last test makes a
// certificate pair at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"
#include "support/server_process.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string fact(const std::string& value, const std::string& described) {
  return R"({"value":")" + value + R"(","described":")" + described + R"("})";
}

const std::string kModeOff = fact(
    "off",
    "TLS is not requested here: a reverse proxy is expected to terminate it, and this engine serves plain HTTP on "
    "every interface.");
const std::string kModeAuto = fact("auto",
                                   "the engine fabricates this machine's pair when it is missing, and refabricates "
                                   "it when it stops covering this machine's addresses.");
const std::string kModeProvided =
    fact("provided",
         "the engine serves the pair installed on this machine and never writes over it, not even when it stops "
         "covering this machine's addresses.");
const std::string kNoneServed =
    R"("origin":)" + fact("none", "no pair is being served on this machine, so there is nothing to replace.") +
    R"(,"coverage":)" + fact("", "no certificate is served here: TLS is not requested on this machine.");
const std::string kToProxy =
    R"({"mode":"off","label":"Switch to proxy mode","described":"a reverse proxy takes the TLS over; at the next )"
    R"(start this engine serves plain HTTP on every interface, and fabricates nothing."})";
const std::string kBackToAuto =
    R"({"mode":"auto","label":"Serve TLS from this engine","described":"the engine takes the TLS back: at the next )"
    R"(start it fabricates this machine's pair if it is missing, serves it, and restricts plain HTTP to the )"
    R"(loopback."})";
const std::string kBackToProvided =
    R"({"mode":"provided","label":"Serve TLS from this engine","described":"this machine's pair was installed by )"
    R"(hand, so the engine takes the TLS back the way it had it: it serves that pair at the next start and never )"
    R"(writes over it."})";

// The screen of a process that started with TLS off.
std::string offStartScreen(const std::string& mode, bool canRegenerate, const std::string& modeSwitch) {
  return R"({"mode":)" + mode + "," + kNoneServed + R"(,"canRegenerate":)" + (canRegenerate ? "true" : "false") +
         R"(,"modeSwitch":)" + modeSwitch + "}";
}

class ApiTlsTest : public test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    if (IsSkipped()) return;
    test::seedPlainHttpDeclaration(false);
  }

  fs::path declaration() const { return server_.home() / ".zx4" / "tls.json"; }

  // Starts with TLS off, so no pair is made.
  void startWithTlsOff() {
    test::writeText(declaration(), R"({"mode": "off"})");
    test::ApiServer::Options options;
    options.runEngine = false;
    ASSERT_TRUE(server_.start(options));
  }
};

TEST_F(ApiTlsTest, TheScreenReadsTheDeclarationOnDiskAtEveryRequest) {
  startWithTlsOff();
  const std::string unreadable =
      fact("auto", declaration().string() +
                       " could not be read. The engine does not write over a declaration it could not read: repair "
                       "or delete the file.");
  const struct {
    const char* declared;  // nullptr: no file
    std::string screen;
  } cases[] = {
      {R"({"mode": "off"})", offStartScreen(kModeOff, false, kBackToAuto)},
      {R"({"mode": "off", "origin": "provided"})", offStartScreen(kModeOff, false, kBackToProvided)},
      {R"({"mode": "off", "origin": "generated"})", offStartScreen(kModeOff, false, kBackToAuto)},
      {R"({"mode": "provided", "origin": "provided"})", offStartScreen(kModeProvided, false, kToProxy)},
      {R"({"mode": "auto"})", offStartScreen(kModeAuto, true, kToProxy)},
      {"{not json", offStartScreen(unreadable, false, "null")},
      {nullptr, offStartScreen(kModeAuto, true, kToProxy)},
  };
  for (const auto& [declared, screen] : cases) {
    SCOPED_TRACE(declared ? declared : "no declaration");
    if (declared) {
      test::writeText(declaration(), declared);
    } else {
      fs::remove(declaration());
    }
    test::expectAnswers(server_, {{"GET", "/api/tls", "", 200, screen}});
  }
}

}  // namespace
}  // namespace zx4
