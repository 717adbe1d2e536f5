// The TLS start-up through the real binary, each suite in a network
// namespace of its own with one extra interface (192.0.2.10) for the
// certificate to cover. These suites do not seed the plain-HTTP declaration
// the other end-to-end suites start with.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "server/support/http_test_client.hpp"
#include "support/api_server.hpp"
#include "support/server_process.hpp"
#include "tls/certificate_coverage.hpp"
#include "tls/tls_test_files.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMachineAddress = "192.0.2.10";
const std::string kRequest = "GET /api/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

bool canConnect(const char* address, unsigned short port) {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &target.sin_addr);
  const bool connected = ::connect(socketFd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  ::close(socketFd);
  return connected;
}

// An interface of this namespace only, so the traffic to it stays on it.
// Every case starts in a namespace of its own, so every case adds it.
bool addMachineAddress() {
  const bool link = std::system("ip link add d0 type dummy 2>/dev/null || ip link add d0 type ifb 2>/dev/null") == 0;
  return link && std::system("ip addr add 192.0.2.10/24 dev d0 && ip link set d0 up") == 0;
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 0777;
}

class TLSEndToEndTest : public test::APIServerTest {
 protected:
  void SetUp() override {
    test::APIServerTest::SetUp();
    if (IsSkipped()) return;
    test::seedPlainHttpDeclaration(false);
    if (!addMachineAddress()) GTEST_SKIP() << "no interface can be added in this namespace";
  }

  // Starts with the pair on disk declared provided, when it cannot be
  // served: plain HTTP answers beyond the loopback, HTTPS stays closed, and
  // the log says why (`reason`).
  void startOnAnUnservedProvidedPair(const std::string& reason) {
    test::writeText(server_.home() / ".zx4" / "tls.json", R"({"mode":"provided"})");
    test::APIServer::Options options;
    options.runEngine = false;
    ASSERT_TRUE(server_.start(options)) << server_.debugLog();
    EXPECT_EQ(test::rawExchange(kMachineAddress, test::kApiPort, kRequest).rfind("HTTP/1.1 ", 0), 0u);
    EXPECT_FALSE(canConnect("127.0.0.1", 8443));
    const auto log = server_.debugLog();
    EXPECT_NE(log.find("The TLS pair cannot be served — no TLS on this machine"), std::string::npos) << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
  }

  // Starts with the environment pair `certificate` and `key`: the start
  // ends with status 1 and `sentence`. The bound only stops a start that
  // would otherwise wait for ever.
  void expectStartEndsSaying(const fs::path& certificate, const fs::path& key, const std::string& sentence) {
    test::ServerProcess process({"HOME=" + server_.home().string(),
                                 "ZX4_LOG_FILE=" + (server_.home() / "debug.log").string(),
                                 "ZX4_TLS_CERT=" + certificate.string(), "ZX4_TLS_KEY=" + key.string()});
    EXPECT_EQ(process.waitForExit(std::chrono::seconds(30)), 1) << process.output();
    EXPECT_NE(process.output().find("Server error: " + sentence), std::string::npos) << process.output();
  }

  test::APIServer server_;
};

TEST_F(TLSEndToEndTest, AFreshHomeServesHTTPSCoveringTheMachineAndPlainHTTPOnLoopbackOnly) {
  test::APIServer::Options options;
  options.runEngine = false;
  ASSERT_TRUE(server_.start(options));
  ASSERT_TRUE(canConnect("127.0.0.1", 8443)) << server_.debugLog();
  EXPECT_EQ(test::tlsExchange(kMachineAddress, 8443, kRequest).rfind("HTTP/1.1 ", 0), 0u);
  EXPECT_EQ(test::rawExchange("127.0.0.1", test::kApiPort, kRequest).rfind("HTTP/1.1 ", 0), 0u);
  EXPECT_FALSE(canConnect(kMachineAddress, test::kApiPort)) << "plain HTTP answers beyond loopback";

  const auto pair = server_.home() / ".zx4" / "tls";
  const auto coverage = CertificateCoverage::read((pair / "cert.pem").string());
  ASSERT_TRUE(coverage);
  EXPECT_TRUE(coverage->uncovered({kMachineAddress}).empty()) << coverage->description();
  EXPECT_EQ(modeOf(pair), 0700u);
  EXPECT_EQ(modeOf(pair / "key.pem"), 0600u);
  EXPECT_EQ(test::readText(server_.home() / ".zx4" / "tls.json"),
            "{\n  \"mode\": \"auto\",\n  \"origin\": \"generated\"\n}\n");
  EXPECT_EQ(server_.debugLog().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(TLSEndToEndTest, WithoutTheRecipePlainHTTPServesEverywhereAndTheLevelsStateSaysWhy) {
  // The binary linked into a folder with no recipe beside it.
  const auto folder = fs::path(ZX4_BINARY).parent_path().parent_path() / ("tls-e2e-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removal(
      &folder, [](const fs::path* path) { fs::remove_all(*path); });
  const auto binary = folder / "zx4";
  std::error_code linked;
  fs::create_hard_link(ZX4_BINARY, binary, linked);
  if (linked) fs::copy_file(ZX4_BINARY, binary, fs::copy_options::overwrite_existing);
  test::APIServer::Options options;
  options.runEngine = false;
  options.launcher = {"/bin/sh", "-c", "exec '" + binary.string() + "'"};
  ASSERT_TRUE(server_.start(options));
  EXPECT_EQ(test::rawExchange(kMachineAddress, test::kApiPort, kRequest).rfind("HTTP/1.1 ", 0), 0u);
  EXPECT_FALSE(canConnect("127.0.0.1", 8443));

  // The full state comes first on "/ws/levels".
  test::WebSocketTestClient levels("127.0.0.1", test::kApiPort);
  ASSERT_TRUE(levels.open("/ws/levels"));
  std::optional<nlohmann::json> state;
  while (!state) {
    const auto text = levels.read(std::chrono::seconds(30));
    if (!text) break;
    auto message = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (message.is_object() && message.contains("machine")) state = std::move(message);
  }
  ASSERT_TRUE(state);
  const auto& conditions = (*state)["machine"]["conditions"];
  ASSERT_EQ(conditions.size(), 1u) << state->dump();
  EXPECT_EQ(conditions[0]["key"], "tls:generationFailed");
  EXPECT_EQ(conditions[0]["tone"], "warning");
  EXPECT_NE(conditions[0]["described"].get<std::string>().find(binary.parent_path().string() + "/tls/gen-cert.sh"),
            std::string::npos);
  EXPECT_NE(server_.debugLog().find("The certificate recipe is missing — no TLS on this machine"), std::string::npos);
}

// A pair that is not two regular files is unreadable: the start goes on to
// plain HTTP, however the names were planted (a FIFO would make an open
// wait for a writer that never comes).
TEST_F(TLSEndToEndTest, AFifoInPlaceOfTheProvidedPairIsUnreadableAndHTTPStillOpens) {
  const auto pair = server_.home() / ".zx4" / "tls";
  fs::create_directories(pair);
  ASSERT_EQ(::mkfifo((pair / "cert.pem").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((pair / "key.pem").c_str(), 0600), 0);
  startOnAnUnservedProvidedPair("the certificate cannot be opened");
}

// The environment pair is read as the pair on disk is: a FIFO named there
// never makes the start wait, and a key others can read or write is not
// served. Either ends the start with a sentence that says why.
TEST_F(TLSEndToEndTest, AnEnvironmentPairThatIsNotTwoPrivateRegularFilesEndsTheStart) {
  const auto pair = server_.home() / "pair";
  ASSERT_TRUE(test::writeTestPair(pair, "IP:192.0.2.10"));
  const auto fifo = server_.home() / "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string notRegular = "it is not a regular file (a FIFO, a device or a folder)";
  expectStartEndsSaying(fifo, pair / "key.pem",
                        "Failed to load TLS certificate from ZX4_TLS_CERT=\"" + fifo.string() + "\": " + notRegular);
  expectStartEndsSaying(pair / "cert.pem", fifo,
                        "Failed to load TLS private key from ZX4_TLS_KEY=\"" + fifo.string() + "\": " + notRegular);
  ASSERT_EQ(::chmod((pair / "key.pem").c_str(), 0644), 0);
  expectStartEndsSaying(pair / "cert.pem", pair / "key.pem",
                        "The TLS private key from ZX4_TLS_KEY=\"" + (pair / "key.pem").string() +
                            "\" is not served: the key can be read or written by other users than its owner (mode "
                            "0644): only its owner may read and write it, and its group read it (chmod 600 or chmod "
                            "640).");
}

// A provided key that every user may read is not served: plain HTTP opens
// as for any pair that cannot be served, and the log and the TLS screen say
// why.
TEST_F(TLSEndToEndTest, AKeyEveryoneCanReadIsNotServedAndTheLogAndTheScreenSayWhy) {
  const auto pair = server_.home() / ".zx4" / "tls";
  ASSERT_TRUE(test::writeTestPair(pair, "IP:192.0.2.10"));
  ASSERT_EQ(::chmod((pair / "key.pem").c_str(), 0644), 0);
  const std::string reason = "the key can be read or written by other users than its owner (mode 0644)";
  startOnAnUnservedProvidedPair(reason);
  const auto screen = nlohmann::json::parse(server_.request("GET", "/api/tls").body, nullptr, false);
  ASSERT_TRUE(screen.is_object()) << screen;
  EXPECT_NE(screen["coverage"]["described"].get<std::string>().find(reason), std::string::npos) << screen;
}

}  // namespace
}  // namespace zx4
