// The zx4 binary under a crowd: it raises its descriptor limit at start; a
// flood of idle connections fills its client places but never the
// descriptors recording needs, so takes keep starting and the server
// answers again once the flood is gone; a crowd of WebSocket clients that
// never read costs bounded memory, which is given back when they go, and
// gives way to a client that reads.
// Counts and times are bounded; every wait is for an event, with generous
// limits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "server/support/http_test_client.hpp"
#include "server/audit_logger.hpp"
#include "server/support/raw_websocket_client.hpp"
#include "settings/global_settings.hpp"
#include "settings/hw_label_store.hpp"
#include "support/api_server.hpp"
#include "support/server_process.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kServerPort = 8080;
// The receive buffer of a client that never reads: its system acknowledges
// minutes of levels.
constexpr int kForgerBuffer = 4 << 20;

bool privateNetwork = false;

// Every client of the crowds below comes from 127.0.0.1, as every client
// does through a reverse proxy: the address's share is the whole cap, so
// that they meet the caps themselves.
const std::string kOneAddressForAll = "ZX4_MAX_CONNECTIONS_PER_ADDRESS=100000";

// The whole suite runs in a network namespace of its own, whose loopback
// keeps socket buffers at one page: a client that never reads then stalls
// its server-side queue within a few messages instead of after megabytes.
class SmallBufferNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    privateNetwork = test::enterPrivateNetwork();
    if (!privateNetwork) {
      std::fprintf(stderr, "note: no private network namespace, using the host's\n");
      return;
    }
    for (const char* name : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
      std::ofstream(name) << "4096 4096 4096";
    }
  }
};
const auto* const kSmallBufferNetwork = ::testing::AddGlobalTestEnvironment(new SmallBufferNetwork);

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Resident memory of a process, in MiB, from /proc/<pid>/status.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// Soft and hard "Max open files" of a process.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

int openDescriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// A TCP connection to the server's port; with `wait` false the connect is
// only started (a flood does not wait for the server). A receive buffer
// size, when given, is fixed before the connection opens its window (as
// root, past the system's usual cap). `source` is the client's own
// loopback address: the server tells clients apart by it.
int connectToServer(bool wait, int receiveBuffer = 0, const char* source = "127.0.0.1") {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (socketFd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(socketFd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &own.sin_addr);
  if (::bind(socketFd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    ::close(socketFd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServerPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && !(errno == EINPROGRESS && !wait)) {
    ::close(socketFd);
    return -1;
  }
  return socketFd;
}

// The server closed this connection (it dropped the client).
bool closedByServer(int socketFd) {
  pollfd waiting{socketFd, POLLRDHUP, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The whole number after `"key":` in a JSON text, if any.
std::optional<std::uint64_t> numberAfter(const std::string& text, const std::string& key) {
  auto at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  at = text.find_first_of("0123456789", at + key.size() + 2);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at, text.find_first_not_of("0123456789", at) - at));
}

// The status of the answer to `request` (which asks to close) from the
// loopback address `source`; 0 when nothing came within the limit, which
// only ends a wait that would hang.
int statusFrom(const char* source, const std::string& request) {
  const int socketFd = connectToServer(true, 0, source);
  if (socketFd < 0) return 0;
  std::string answer;
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[512];
    pollfd waiting{socketFd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&waiting, 1, 30'000) == 1) {
      const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(socketFd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// The status of a GET of "/api/levels" from the loopback address `source`.
int levelsStatusFrom(const char* source) {
  return statusFrom(source, "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The status of the upgrade of a "/ws/levels" connection from the loopback
// address `source`.
int levelsUpgradeFrom(const char* source) {
  const int socketFd = connectToServer(true, 0, source);
  if (socketFd < 0) return 0;
  const int status = test::openLevelsUpgrade(socketFd);
  ::close(socketFd);
  return status;
}

long long millisecondsSince(Clock::time_point then) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

// The limit only ends a wait that would hang; a loaded machine may be slow.
bool answersRequests() {
  const auto answer = test::rawExchange("127.0.0.1", kServerPort,
                                        "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                        std::chrono::milliseconds(30'000));
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

// Counts the levels frames a client is sent against the engine's own audio
// time: its render callbacks, each of "actualFramesPerCallback" samples.
struct LevelsFrames {
  void add(const std::string& message) {
    if (!sampleRate) sampleRate = numberAfter(message, "sampleRate");
    if (message.find("\"type\":\"levels\"") == std::string::npos) return;
    const auto callback = numberAfter(message, "callbackCount");
    const auto perCallback = numberAfter(message, "actualFramesPerCallback");
    ASSERT_TRUE(callback && perCallback) << message;
    if (!firstCallback) firstCallback = callback;
    samples = (*callback - *firstCallback) * *perCallback;
    ++frames;
  }
  bool coverTwoSeconds() const { return sampleRate && samples >= 2 * *sampleRate; }

  int frames = 0;
  std::optional<std::uint64_t> sampleRate;
  std::optional<std::uint64_t> firstCallback;
  std::uint64_t samples = 0;
};

class LimitsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / ".zx4");
    writeGlobalSettings(GlobalSettingsFile{});
  }

  void writeGlobalSettings(GlobalSettingsFile settings) {
    settings.settings.sync.ntpEnabled = false;
    std::ofstream(home_ / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  }

  // Track 1, stored armed, hears input 1, which carries a burst twice a
  // second; with auto-arm on, it records every burst into $HOME/takes from
  // the boot on.
  void armATrackOnBursts() {
    std::ofstream(home_ / "devices.json")
        << R"({"devices": [{"name": "ZX4 Virtual Interface", "manufacturer": "ZX4", "uid": "ZX4VirtualInterface",)"
           R"( "inputs": [2], "outputs": [2], "signals": [{"type": "burst", "levelDb": -6, "frequency": 440,)"
           R"( "onSeconds": 0.2, "offSeconds": 0.3}]}]})";
    GlobalSettingsFile settings;
    settings.settings.autoArmOnBoot = true;
    settings.settings.recording.primaryPath = (home_ / "takes").string();
    settings.settings.recording.secondaryPath.reset();
    settings.settings.recording.releaseTimeMs = 10.0f;
    writeGlobalSettings(settings);
    HWLabelsFile labels;
    HWLabel label;
    label.id = UUID::random();
    label.name = "In 1";
    label.hwIndex = 0;
    labels.inputs.push_back(label);
    std::ofstream(home_ / ".zx4" / "hw-labels.json") << encodeHWLabelsFile(labels).pretty();
    std::ofstream(home_ / ".zx4" / "settings.json")
        << R"({"version":2,"tracks":[{"id":1,"location":"Aud","sublocation":"01","language":"FR",)"
           R"("threshold":-40.0,"gain":0.0,"trackState":1,"hwInputLabelId":")" +
               label.id.text() + R"("}]})";
    test::saveBuiltInAudioConfiguration(home_);
  }
  void TearDown() override {
    for (const int socketFd : sockets_) ::close(socketFd);
    server_.reset();
  }

  bool start(std::vector<std::string> environment, std::optional<std::uint64_t> descriptorLimit = {}) {
    environment.push_back("HOME=" + home_.string());
    environment.push_back("ZX4_LOG_FILE=" + (home_ / "debug.log").string());
    server_ = std::make_unique<test::ServerProcess>(environment, descriptorLimit);
    return server_->waitUntilListening(kServerPort, 30s);
  }

  std::string debugLog() const {
    std::ifstream file(home_ / "debug.log");
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  int takeFiles() const {
    if (!fs::exists(home_ / "takes")) return 0;
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home_ / "takes")) {
      count += entry.path().extension() == ".wav" ? 1 : 0;
    }
    return count;
  }

  void closeSockets() {
    for (const int socketFd : sockets_) ::close(socketFd);
    sockets_.clear();
  }

  // Starts the server and opens one "/ws/levels" client first, so that
  // everything a client needs once is in place; `baseline` is the server's
  // resident memory then.
  void startWarm(double& baseline) {
    test::saveBuiltInAudioConfiguration(home_);
    ASSERT_TRUE(start({kOneAddressForAll}));
    const int warmUp = connectToServer(true);
    ASSERT_EQ(test::openLevelsUpgrade(warmUp), 101);
    ::close(warmUp);
    ASSERT_TRUE(eventually(answersRequests, 10s));
    baseline = residentMiB(server_->pid());
  }

  // `count` "/ws/levels" upgrades from the loopback address `source` that
  // never read; the admitted ones are kept in sockets_, the refused ones
  // (503) closed. `each` runs after each one.
  void openClientsThatNeverRead(int receiveBuffer, int& admitted, int& refused,
                                const std::function<void(int)>& each = {}, int count = 1000,
                                const char* source = "127.0.0.1") {
    for (int i = 0; i < count; ++i) {
      const int socketFd = connectToServer(true, receiveBuffer, source);
      ASSERT_GE(socketFd, 0);
      const int status = test::openLevelsUpgrade(socketFd);
      if (status == 101) {
        ++admitted;
        sockets_.push_back(socketFd);
      } else {
        ++refused;
        EXPECT_EQ(status, 503);
        ::close(socketFd);
      }
      if (each) each(i);
    }
  }

  // Until `stop`, four times a second, every client in sockets_ (opened
  // from `sources` in turn, `perSource` each) sends every pong it can guess;
  // one the server has dropped is opened again from its address.
  void forgePongs(const std::stop_token& stop, const std::vector<const char*>& sources, int perSource) {
    const std::string pongs = test::guessedPongFrames();
    std::vector<const char*> sourceOf;
    for (const char* source : sources) sourceOf.insert(sourceOf.end(), perSource, source);
    sourceOf.resize(sockets_.size(), sources.back());
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (sockets_[i] >= 0 && closedByServer(sockets_[i])) {
          ::close(sockets_[i]);
          sockets_[i] = -1;
        }
        if (sockets_[i] < 0) {
          const int socketFd = connectToServer(true, kForgerBuffer, sourceOf[i]);
          if (socketFd >= 0 && test::openLevelsUpgrade(socketFd) == 101) sockets_[i] = socketFd;
          else if (socketFd >= 0) ::close(socketFd);
        }
        if (sockets_[i] >= 0) ::send(sockets_[i], pongs.data(), pongs.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(250ms);
    }
    std::erase(sockets_, -1);
  }

  // The levels frames `reader` is sent over two seconds of the engine's own
  // audio time (see LevelsFrames).
  static void countLevelsFrames(test::WebSocketTestClient& reader, int& frames) {
    LevelsFrames levels;
    while (!levels.coverTwoSeconds()) {
      const auto message = reader.read(std::chrono::milliseconds(10'000));
      ASSERT_TRUE(message.has_value()) << "the reader was sent nothing for 10 s after " << levels.frames << " frames";
      ASSERT_NO_FATAL_FAILURE(levels.add(*message));
    }
    frames = levels.frames;
  }

  // The server has closed every socket in sockets_.
  bool allDroppedByServer() const {
    for (const int socketFd : sockets_) {
      if (!closedByServer(socketFd)) return false;
    }
    return true;
  }

  // Waits for the server's resident memory to come back under `baseline`
  // and 16 MiB.
  void expectMemoryBackNear(double baseline) {
    double now = 0;
    EXPECT_TRUE(eventually(
        [&] {
          now = residentMiB(server_->pid());
          return now < baseline + 16.0;
        },
        30s))
        << "resident memory " << now << " MiB, " << baseline << " MiB at start";
    std::printf("resident memory once they are gone: %.1f MiB\n", now);
  }

  test::TemporaryFolder temporary_{"zx4-limits"};
  fs::path home_ = temporary_.path();
  std::unique_ptr<test::ServerProcess> server_;
  std::vector<int> sockets_;
};

TEST_F(LimitsEndToEndTest, RaisesItsDescriptorLimitToTheHardLimitAtStart) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit lowered = own;
  lowered.rlim_cur = std::min<rlim_t>(own.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const bool started = start({});  // the child inherits the lowered limit
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(started);
  const auto [soft, hard] = descriptorLimits(server_->pid());
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
}

// The server's descriptor limit is lowered to 512, so that a flood of 1,500
// idle connections would take every descriptor but for the limits.
TEST_F(LimitsEndToEndTest, AFloodOfIdleConnectionsNeverStopsRecording) {
  armATrackOnBursts();
  ASSERT_TRUE(start({"ZX4_SIM_DEVICES=" + (home_ / "devices.json").string(), kOneAddressForAll}, 512));
  ASSERT_TRUE(eventually([&] { return takeFiles() >= 2; }, 30s)) << debugLog();

  for (int i = 0; i < 1500; ++i) {
    const int socketFd = connectToServer(false);
    if (socketFd >= 0) sockets_.push_back(socketFd);
  }
  // Saturated: the server holds as many sockets as it will (with the caps,
  // well under the 512 it could open).
  ASSERT_TRUE(eventually([&] { return openDescriptors(server_->pid()) >= 250; }, 30s))
      << openDescriptors(server_->pid()) << " descriptors open";
  const int before = takeFiles();
  EXPECT_TRUE(eventually([&] { return takeFiles() >= before + 4; }, 30s))
      << "takes before the flood settled: " << before << ", now: " << takeFiles();
  EXPECT_TRUE(server_->running());

  closeSockets();
  EXPECT_TRUE(eventually(answersRequests, 30s));
  const auto log = debugLog();
  EXPECT_NE(log.find("Client limit reached"), std::string::npos);
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
  EXPECT_EQ(log.find("Failed to start auto-recording"), std::string::npos);
}

// 1,000 "/ws/levels" clients that never read: past the session cap, each
// is answered 503 or takes the place of a stalled one, and no more than
// the cap hold sessions at once; they stall and are dropped. Memory stays
// within a few tens of MiB of where it started, and returns near it once
// they are gone.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadCostBoundedMemoryGivenBackWhenTheyGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine of freed blocks say nothing
  // about the server's own use.
  GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
  double start = 0;
  ASSERT_NO_FATAL_FAILURE(startWarm(start));
  const pid_t pid = server_->pid();

  int sessions = 0;
  int refused = 0;
  double peak = start;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(0, sessions, refused, [&](int i) {
    if (i % 50 == 0) peak = std::max(peak, residentMiB(pid));
  }));
  EXPECT_GE(sessions, 128);
  EXPECT_EQ(sessions + refused, 1000);
  EXPECT_TRUE(eventually(
      [&] {
        std::size_t held = 0;
        for (const int socketFd : sockets_) held += closedByServer(socketFd) ? 0 : 1;
        return held <= 128;
      },
      10s));
  // Wait for the server to drop every stalled client.
  const bool allDropped = eventually(
      [&] {
        peak = std::max(peak, residentMiB(pid));
        return allDroppedByServer();
      },
      60s);
  EXPECT_TRUE(allDropped || !privateNetwork);
  std::printf("resident memory: %.1f MiB at start, %.1f MiB at most\n", start, peak);
  EXPECT_LT(peak - start, 80.0);

  closeSockets();
  expectMemoryBackNear(start);
  EXPECT_TRUE(answersRequests());
}

// 1,000 "/ws/levels" clients that open the socket and never read, with
// small receive buffers so that they stall at once: the ones holding
// sessions are evicted for newcomers and dropped for not reading, so a
// client that reads gets in at once and is sent levels about thirty times
// per second of audio; memory returns near where it started once they go.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadGiveWayToOneThatReads) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  double start = 0;
  ASSERT_NO_FATAL_FAILURE(startWarm(start));
  int sessions = 0;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(4096, sessions, refused));
  EXPECT_GE(sessions, 128);
  std::printf("%d of 1000 stalled clients were admitted\n", sessions);

  // A stalled session is furthest behind about a second after it stalls, so
  // the reader gets in within 2 s on a quiet machine (printed); the bound
  // asserted only leaves room for a loaded one, far below the 77 s a reader
  // waited before stalled sessions gave way.
  std::unique_ptr<test::WebSocketTestClient> reader;
  const auto asked = Clock::now();
  while (!reader && Clock::now() - asked < 15s) {
    auto attempt = std::make_unique<test::WebSocketTestClient>("127.0.0.1", kServerPort);
    if (attempt->open("/ws/levels")) reader = std::move(attempt);
  }
  ASSERT_TRUE(reader) << "not admitted within 15 s";
  std::printf("the reader was admitted after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));

  int frames = 0;
  ASSERT_NO_FATAL_FAILURE(countLevelsFrames(*reader, frames));
  std::printf("%d levels frames over two seconds of audio\n", frames);
  EXPECT_GE(frames, 20);

  // Every stalled client is dropped, sooner or later.
  EXPECT_TRUE(eventually([&] { return allDroppedByServer(); }, 60s));
  closeSockets();
  ::setrlimit(RLIMIT_NOFILE, &own);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  expectMemoryBackNear(start);
#endif
  // The reader is served throughout.
  EXPECT_TRUE(reader->read().has_value());
}

// With a descriptor limit of 256 the server holds at most 96 connections.
// A crowd of 100 on one address sends request heads a line at a time: it
// may hold no more than its share of them, so a client on another address
// is answered (not 503) while the crowd waits, over HTTP and WebSocket
// alike; and the server closes every head still unfinished after a few
// seconds, however steadily its lines come, long before the minute a whole
// request may take.
TEST_F(LimitsEndToEndTest, AnAddressSendingRequestHeadsSlowlyLocksNoOtherAddressOut) {
  ASSERT_TRUE(start({}, 256));
  constexpr int kCrowd = 100;
  const std::string requestLine = "GET /api/health HTTP/1.1\r\n";
  for (int i = 0; i < kCrowd; ++i) {
    const int socketFd = connectToServer(true);
    ASSERT_GE(socketFd, 0);
    ::send(socketFd, requestLine.data(), requestLine.size(), MSG_NOSIGNAL);
    sockets_.push_back(socketFd);
  }
  // The crowd is in: those past what it may hold have their answer.
  ASSERT_TRUE(eventually(
      [&] {
        int answered = 0;
        for (const int socketFd : sockets_) {
          pollfd waiting{socketFd, POLLIN, 0};
          answered += ::poll(&waiting, 1, 0) == 1 ? 1 : 0;
        }
        return answered >= 4;
      },
      30s));

  EXPECT_EQ(levelsStatusFrom("127.0.0.2"), 200);
  EXPECT_EQ(levelsUpgradeFrom("127.0.0.2"), 101);

  // One header line a second to every connection still open, until the
  // server has closed them all.
  const auto asked = Clock::now();
  const std::string headerLine = "X-Slow: 1\r\n";
  auto lastLine = Clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        if (Clock::now() - lastLine >= 1s) {
          lastLine = Clock::now();
          for (const int socketFd : sockets_) ::send(socketFd, headerLine.data(), headerLine.size(), MSG_NOSIGNAL);
        }
        return allDroppedByServer();
      },
      40s));
  std::printf("the crowd's heads were all closed %lld ms after the reader was served\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
  EXPECT_EQ(levelsStatusFrom("127.0.0.1"), 200);
}

// 200 "/ws/levels" clients on one address that never read, with receive
// buffers of 4 MiB: their systems go on acknowledging for a minute or more,
// so none of them looks behind. The address holds no more than its share
// of the sessions, so a reader on another address is upgraded at once (not
// answered 503) and is sent levels about thirty times per second.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadWithLargeBuffersLockNoOtherAddressOut) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}));
  int sessions = 0;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(4 << 20, sessions, refused, {}, 200));
  std::printf("%d of 200 clients that never read were admitted\n", sessions);
  EXPECT_GE(sessions, 1);

  test::WebSocketTestClient reader("127.0.0.1", kServerPort, "127.0.0.2");
  int status = 0;
  ASSERT_TRUE(reader.open("/ws/levels", {}, &status)) << "answered " << status;
  int frames = 0;
  ASSERT_NO_FATAL_FAILURE(countLevelsFrames(reader, frames));
  std::printf("%d levels frames over two seconds of audio\n", frames);
  EXPECT_GE(frames, 20);
}

// 512 connections, 64 from each of eight addresses, hold every place the
// server has: half of them send a request head that announces a body and
// then nothing, the other half one request each and then nothing on the
// kept-alive connection. Another address is served at once all the same,
// over HTTP and WebSocket, and the operator's stop of every take with them:
// those that have made least progress make room. The stalled bodies are
// closed a few seconds after their last byte, long before the minute a
// whole request may take.
TEST_F(LimitsEndToEndTest, StalledConnectionsFromSeveralAddressesLockNoOtherAddressOut) {
  ASSERT_TRUE(start({}));
  const std::string stalledBody = "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> stalled;
  std::vector<int> keptAlive;
  // The kept-alive ones come last: once they are answered, the server has
  // accepted every connection before them.
  for (int address = 2; address <= 9; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    const bool bodies = address <= 5;
    for (int i = 0; i < 64; ++i) {
      const int socketFd = connectToServer(true, 0, source.c_str());
      ASSERT_GE(socketFd, 0);
      const std::string& bytes = bodies ? stalledBody : request;
      ::send(socketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      sockets_.push_back(socketFd);
      (bodies ? stalled : keptAlive).push_back(socketFd);
    }
  }
  ASSERT_TRUE(eventually(
      [&] {
        for (const int socketFd : keptAlive) {
          pollfd waiting{socketFd, POLLIN, 0};
          if (::poll(&waiting, 1, 0) != 1) return false;
        }
        return true;
      },
      30s));
  const auto flooded = Clock::now();
  EXPECT_EQ(levelsStatusFrom("127.0.0.10"), 200);
  std::printf("another address was answered %lld ms after the flood\n", millisecondsSince(flooded));
  EXPECT_EQ(levelsUpgradeFrom("127.0.0.10"), 101);
  EXPECT_EQ(statusFrom("127.0.0.10", "POST /api/recording/stop-all HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"),
            200);

  EXPECT_TRUE(eventually(
      [&] {
        for (const int socketFd : stalled) {
          if (!closedByServer(socketFd)) return false;
        }
        return true;
      },
      30s));
  std::printf("the stalled bodies were all closed %lld ms after the flood\n", millisecondsSince(flooded));
}

// 256 clients from four addresses each ask for a large answer (a thousand
// audit records of 2 KiB) and never read it. The server holds a
// bounded share of those answers and closes the clients that take nothing
// to make room, so its resident memory stays far below what the answers
// would take together; a client that reads still gets the answer whole.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadLargeAnswersCostBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
  fs::create_directories(home_ / ".zx4" / "audit");
  {
    std::ofstream day(home_ / ".zx4" / "audit" /
                      ("audit-" + AuditLogger::dayKey(std::chrono::system_clock::now()) + ".log"));
    AuditLogger::Entry entry{"2026-12-15T12:00:00Z", "POST", "/api/" + std::string(2000, 'p'), 404, 1, "127.0.0.2",
                             "agent/1", std::nullopt};
    for (int i = 0; i < 1000; ++i) day << AuditLogger::encode(entry) << "\n";
  }
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(eventually(answersRequests, 10s));
  const double baseline = residentMiB(server_->pid());
  const std::string request = "GET /api/audit/recent?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string closing = "GET /api/audit/recent?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const auto whole = test::rawExchange("127.0.0.1", kServerPort, closing, 30'000ms);
  ASSERT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole.substr(0, 200);
  std::printf("one answer: %.1f MiB\n", static_cast<double>(whole.size()) / (1024 * 1024));

  for (int address = 2; address <= 5; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 64; ++i) {
      const int socketFd = connectToServer(true, 0, source.c_str());
      ASSERT_GE(socketFd, 0);
      ::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL);
      sockets_.push_back(socketFd);
    }
  }
  // Every client has its answer (or its part of one) or was closed.
  double peak = baseline;
  EXPECT_TRUE(eventually(
      [&] {
        peak = std::max(peak, residentMiB(server_->pid()));
        for (const int socketFd : sockets_) {
          pollfd waiting{socketFd, POLLIN, 0};
          if (::poll(&waiting, 1, 0) != 1) return false;
        }
        return true;
      },
      120s));
  peak = std::max(peak, residentMiB(server_->pid()));
  std::printf("resident memory: %.1f MiB at start, %.1f MiB at most\n", baseline, peak);
  EXPECT_LT(peak, 256.0);

  std::string answer;
  EXPECT_TRUE(eventually(
      [&] {
        answer = test::rawExchange("127.0.0.1", kServerPort, closing, 10'000ms);
        return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
      },
      30s))
      << answer.substr(0, 200) << (server_->running() ? "" : " (the server has ended)") << "\n"
      << debugLog().substr(debugLog().size() > 3000 ? debugLog().size() - 3000 : 0);
  EXPECT_EQ(answer.size(), whole.size());
}

// 64 "/ws/levels" clients from each of two addresses that never read, with
// receive buffers of 4 MiB, hold every session: their systems go on
// acknowledging for a minute or more, and four times a second they send
// every pong they can guess (see guessedPongFrames), opening again from
// their address whenever the server drops one, for as long as the test
// runs. None of them answers the server's ping, so each is behind within a
// second of it. A reader from a third address takes the place of one of
// them at once, is sent levels about thirty times per second, and keeps its
// place while it answers each ping 0.7 s late; once the flood stops, every
// one of its clients is dropped within seconds.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadFromSeveralAddressesLockNoOtherAddressOut) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}));
  const std::vector<const char*> sources{"127.0.0.2", "127.0.0.3"};
  int sessions = 0;
  int refused = 0;
  for (const char* source : sources) {
    ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(kForgerBuffer, sessions, refused, {}, 64, source));
  }
  EXPECT_EQ(sessions, 128);
  const auto opened = Clock::now();
  std::jthread flood([&](std::stop_token stop) { forgePongs(stop, sources, 64); });

  // Bounded only for a loaded machine: before, the reader waited about 100 s.
  std::unique_ptr<test::RawWebSocketClient> reader;
  while (!reader && Clock::now() - opened < 15s) {
    auto attempt = std::make_unique<test::RawWebSocketClient>(kServerPort);
    if (attempt->upgrade("/ws/levels")) reader = std::move(attempt);
  }
  ASSERT_TRUE(reader) << "not admitted within 15 s";
  std::printf("the reader was admitted after %lld ms\n", millisecondsSince(opened));

  LevelsFrames levels;
  int answered = 0;
  std::optional<test::WireFrame> ping;
  Clock::time_point answerAt;
  while (answered < 3 || !levels.coverTwoSeconds()) {
    const auto frame = reader->next();
    ASSERT_TRUE(frame && frame->firstByte != 0x88)
        << "the reader lost its place after answering " << answered << " pings late";
    if (frame->firstByte == 0x89) {
      ping = frame;
      answerAt = Clock::now() + 700ms;
    } else {
      ASSERT_NO_FATAL_FAILURE(levels.add(frame->payload));
    }
    if (ping && Clock::now() >= answerAt) {
      ASSERT_TRUE(reader->pong(ping->payload));
      ping.reset();
      ++answered;
    }
  }
  std::printf("%d levels frames over two seconds of audio or more\n", levels.frames);
  EXPECT_GE(levels.frames, 20);
  flood.request_stop();
  flood.join();

  EXPECT_TRUE(eventually([&] { return allDroppedByServer(); }, 30s));
  std::printf("the clients that never read were all dropped %lld ms after they opened\n", millisecondsSince(opened));
}

}  // namespace
}  // namespace zx4
