// The HTTPS listener as a TLS scanner sees it: testssl.sh (the Debian
// package, which scripts/setup installs) scans the port of the real binary,
// serving the pair it made itself, over the loopback of a network namespace
// of its own. No protocol below TLS 1.2 may be offered and no cipher that
// the scanner rates weak. Without the scanner the test skips.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

constexpr unsigned short kHttpsPort = 8443;

// The scanner's program, as Debian installs it or as its own project names it.
std::optional<fs::path> scannerProgram() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    for (const char* name : {"testssl", "testssl.sh"}) {
      const auto candidate = fs::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

// Offline and unattended: no DNS, no questions, plain text; the findings go
// to a flat JSON file.
std::vector<std::string> scanArguments(const fs::path& findings) {
  return {"--quiet",   "--color",         "0",  "--nodns",     "none",
          "--warnings", "off",            "--connect-timeout", "10",
          "--openssl-timeout", "10",      "--protocols",       "--std", "--server-preference",
          "--jsonfile", findings.string(), "127.0.0.1:" + std::to_string(kHttpsPort)};
}

struct Finding {
  std::string severity;
  std::string finding;
};

// What a finding rates: a severity above these is a weakness.
bool ratedSound(const std::string& severity) { return severity == "OK" || severity == "INFO"; }

class TestsslScanTest : public test::APIServerTest {
 protected:
  void SetUp() override {
    test::APIServerTest::SetUp();
    if (IsSkipped()) return;
    scanner_ = scannerProgram();
    if (!scanner_) GTEST_SKIP() << "testssl.sh is not installed (scripts/setup installs it)";
    test::seedPlainHttpDeclaration(false);
  }

  std::optional<fs::path> scanner_;
  test::TemporaryFolder folder_;
};

TEST_F(TestsslScanTest, NoProtocolBelowTLS12NoWeakCipherAndTheServersCipherOrder) {
  test::APIServer::Options options;
  options.runEngine = false;
  ASSERT_TRUE(server_.start(options));
  ASSERT_TRUE(server_.process().waitUntilListening(kHttpsPort)) << server_.debugLog();

  const auto findingsPath = folder_.path() / "findings.json";
  const auto run = test::runProcess(scanner_->string(), scanArguments(findingsPath), {}, 900);
  const auto findings = nlohmann::json::parse(test::readText(findingsPath), nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(findings.is_array()) << "exit status " << run.exitStatus << "\n" << run.output;

  std::map<std::string, Finding> byId;
  for (const auto& finding : findings) {
    byId[finding.value("id", "")] = {finding.value("severity", ""), finding.value("finding", "")};
  }
  for (const char* old : {"SSLv2", "SSLv3", "TLS1", "TLS1_1"}) {
    ASSERT_TRUE(byId.contains(old)) << old << " was not scanned\n" << run.output;
    EXPECT_EQ(byId[old].finding, "not offered") << old;
  }
  ASSERT_TRUE(byId.contains("TLS1_2")) << run.output;
  EXPECT_EQ(byId["TLS1_2"].finding, "offered");
  ASSERT_TRUE(byId.contains("cipherlist_STRONG")) << "no cipher category was scanned\n" << run.output;
  // The server's order of ciphers, not the client's, decides.
  ASSERT_TRUE(byId.contains("cipher_order")) << run.output;
  EXPECT_EQ(byId["cipher_order"].severity, "OK") << byId["cipher_order"].finding;
  for (const auto& [id, finding] : byId) {
    if (!id.starts_with("cipherlist_")) continue;
    EXPECT_TRUE(ratedSound(finding.severity)) << id << ": " << finding.severity << ", " << finding.finding;
  }
}

}  // namespace
}  // namespace zx4
