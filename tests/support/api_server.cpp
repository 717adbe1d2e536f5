/*
 * Runs the server as a child process on its own HOME and talks to it over loopback, by HTTP
 * requests and by a levels WebSocket. A LevelsClient has a reader thread that queues state
 * messages under a mutex, and waitForState takes them from the front. The port is fixed, so the
 * fixture first enters a private network namespace and skips the test where there is none.
 */
#include "support/api_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zx4::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

// The condition is tried before the clock is read, so it runs at least once even with a limit of
// zero.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Later calls return the first outcome, a failure included, without trying again.
bool enterPrivateNetworkOnce() {
  static std::once_flag once;
  static bool entered = false;
  std::call_once(once, [] { entered = enterPrivateNetwork(); });
  return entered;
}

LevelsClient::LevelsClient() = default;

LevelsClient::~LevelsClient() {
  // Without a reader the socket may never have been made, so it must not be touched.
  if (!reader_.joinable()) return;
  // Ends the reader's read at once.
  ::shutdown(socket_->nativeHandle(), SHUT_RDWR);
  reader_.join();
}

// Consumes the first state, so later waits see only what follows it.
bool LevelsClient::open(std::chrono::seconds limit) {
  socket_ = std::make_unique<WebSocketTestClient>("127.0.0.1", kApiPort);
  if (!socket_->open("/ws/levels")) return false;
  reader_ = std::thread([this] { readAll(); });
  // The hub queues the full state before any broadcast: once it is here,
  // the client is registered.
  return waitForState([](const nlohmann::json&) { return true; }, limit).has_value();
}

void LevelsClient::readAll() {
  for (;;) {
    const auto text = socket_->read(std::chrono::hours(1));
    if (!text) break;
    // A cheap text search spares parsing the frequent levels messages; the type check below
    // decides.
    if (text->find("\"state\"") == std::string::npos) continue;  // levels, passed over
    // Broken text gives a discarded value instead of an exception; it is not an object, so it is
    // skipped.
    auto message = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || message.value("type", "") != "state") continue;
    const std::lock_guard lock(mutex_);
    states_.push_back(std::move(message));
    arrived_.notify_all();
  }
  // Set under the lock, so a waiter about to sleep cannot miss the end.
  const std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

// Messages that `accepts` refuses are dropped for good, so waits must follow the order of arrival.
// The deadline is fixed once and refused messages do not extend it. States queued before the
// connection ended are still handed out. `accepts` runs with the mutex held and must not wait on
// the same client.
std::optional<nlohmann::json> LevelsClient::waitForState(const StatePredicate& accepts, std::chrono::seconds limit) {
  if (!socket_) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!arrived_.wait_until(lock, deadline, [&] { return !states_.empty() || ended_; })) return std::nullopt;
    if (states_.empty()) return std::nullopt;  // the connection ended
    auto message = std::move(states_.front());
    states_.pop_front();
    if (accepts(message)) return message;
  }
}

LevelsClient::StatePredicate stateEvent(std::string event, LevelsClient::StatePredicate also) {
  return [event = std::move(event), also = std::move(also)](const nlohmann::json& message) {
    if (message.value("event", "") != event) return false;
    return !also || also(message);
  };
}

// Searches the compact dump, which has no space after colons or commas: "name":"A" can match,
// "name": "A" cannot.
LevelsClient::StatePredicate stateContaining(std::string text) {
  return [text = std::move(text)](const nlohmann::json& message) {
    return message.dump().find(text) != std::string::npos;
  };
}

// Relies on arrival order: the caller triggers the marker after the action that should push
// nothing. An unwanted message of the same kind then arrives first and makes the count 2.
void expectOnlyMarkerPushed(LevelsClient& levels, const LevelsClient::StatePredicate& ofKind,
                            const LevelsClient::StatePredicate& isMarker) {
  std::vector<nlohmann::json> pushed;
  const auto marker = levels.waitForState([&](const nlohmann::json& message) {
    if (!ofKind(message)) return false;
    pushed.push_back(message);
    return isMarker(message);
  });
  ASSERT_TRUE(marker) << "the marker never arrived";
  EXPECT_EQ(pushed.size(), 1u) << nlohmann::json(pushed).dump();
}

namespace {

// A failed mount also gives null, and the home then falls back to the temporary directory.
std::unique_ptr<SmallDisk> memoryFor(APIServer::Home home) {
  if (home != APIServer::Home::inMemory) return nullptr;
  auto memory = std::make_unique<SmallDisk>(std::uint64_t{1} << 30);
  return memory->mounted() ? std::move(memory) : nullptr;
}

}  // namespace

APIServer::APIServer(Home home)
    : memory_(memoryFor(home)), home_("zx4-api", memory_ ? memory_->path() : fs::temp_directory_path()) {
  fs::create_directories(home_ / ".zx4");
}

// The process ends before its HOME is removed.
APIServer::~APIServer() { process_.reset(); }

bool APIServer::start(const Options& options) {
  if (options.runEngine) saveBuiltInAudioConfiguration(home_.path());
  std::vector<std::string> environment;
  // A sync on a memory file system costs nothing however busy the disk is,
  // so the slowed syncs a run may preload (tools/slow-fsync) stay out of it.
  if (memory_) environment.push_back("LD_PRELOAD=");
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  environment.push_back("HOME=" + home_.path().string());
  environment.push_back("ZX4_LOG_FILE=" + (home_ / "debug.log").string());
  process_ = std::make_unique<ServerProcess>(environment, std::nullopt, options.launcher);
  return process_->waitUntilListening(kApiPort);
}

HTTPAnswer APIServer::request(const std::string& method, const std::string& target, const std::string& body,
                              const Fields& fields) {
  HTTPTestClient client("127.0.0.1", kApiPort);
  return client.request(method, target, body, fields);
}

// Empty when the log file does not exist yet.
std::string APIServer::debugLog() const {
  std::ifstream file(home_ / "debug.log");
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// `restarts` is a total since the process began, not an increase: pass 2 to await the second
// restart. The limit applies once to the output and again to the listening.
bool APIServer::awaitRestartBySupervisor(std::chrono::seconds limit, int restarts) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string line = "ZX4 asked to be restarted; starting it again";
  const auto said = [&] {
    const std::string output = process_->output();
    int count = 0;
    for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + line.size())) ++count;
    return count;
  };
  while (said() < restarts) {
    if (std::chrono::steady_clock::now() > deadline || !process_->running()) return false;
  }
  return process_->waitUntilListening(kApiPort, limit);
}

void APIServerTest::SetUp() {
  if (!enterPrivateNetworkOnce()) GTEST_SKIP() << "no private network namespace on this system";
}

// Returns the HTTP status, 101 for an accepted upgrade, or 0 when sending, waiting or reading
// fails. The socket stays open and remains the caller's. The ten seconds bound each wait for
// bytes, not the whole answer.
int openLevelsUpgrade(int socketFd) {
  const std::string request =
      "GET /ws/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  std::string answer;
  char buffer[512];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    pollfd waiting{socketFd, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) <= 0) return 0;
    const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (count <= 0) return 0;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  // "HTTP/1.1 " is nine characters long, so the number starts at offset 9 and atoi stops at the
  // space after it.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

}  // namespace zx4::test
