#pragma once
// What the limits route suites share: a network namespace of their own with
// one-page socket buffers, loopback clients (limits_e2e_clients.hpp), the
// server's resident memory, levels frames counted against the
// engine's audio time, and a zx4 binary with a temporary HOME and the
// crowds of clients that never read.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_clients.hpp"
#include "server/support/http_test_client.hpp"
#include "server/support/raw_websocket_client.hpp"
#include "settings/global_settings.hpp"
#include "settings/hw_label_store.hpp"
#include "support/api_server.hpp"
#include "support/server_process.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {

inline bool privateNetwork = false;

// Every client of the crowds below comes from 127.0.0.1, as every client
// does through a reverse proxy: the address's share is the whole cap, so
// that they meet the caps themselves.
inline const std::string kOneAddressForAll = "ZX4_MAX_CONNECTIONS_PER_ADDRESS=100000";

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
inline const auto* const kSmallBufferNetwork = ::testing::AddGlobalTestEnvironment(new SmallBufferNetwork);

inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Resident memory of a process, in MiB, from /proc/<pid>/status: now
// ("VmRSS:"), or at its peak ("VmHWM:").
inline double residentMiB(pid_t pid, const std::string& field = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0.0;
}

// The whole number after `"key":` in a JSON text, if any.
inline std::optional<std::uint64_t> numberAfter(const std::string& text, const std::string& key) {
  auto at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  at = text.find_first_of("0123456789", at + key.size() + 2);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at, text.find_first_not_of("0123456789", at) - at));
}

inline long long millisecondsSince(std::chrono::steady_clock::time_point then) {
  const auto elapsed = std::chrono::steady_clock::now() - then;
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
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

// "/ws/levels" sessions from one loopback address, each read all along by
// a thread of its own, which answers the server's pings as a browser does;
// kept() turns false once the server has closed one of them.
class ReadingSessions {
 public:
  ReadingSessions() = default;
  ReadingSessions(const ReadingSessions&) = delete;
  ReadingSessions& operator=(const ReadingSessions&) = delete;
  ~ReadingSessions() { readers_.clear(); }

  bool open(const std::string& source, int count) {
    for (int i = 0; i < count; ++i) {
      auto client = std::make_unique<test::WebSocketTestClient>("127.0.0.1", kServerPort, source);
      if (!client->open("/ws/levels")) return false;
      clients_.push_back(std::move(client));
    }
    for (auto& client : clients_) {
      readers_.emplace_back([this, reader = client.get()](std::stop_token stop) {
        while (!stop.stop_requested()) {
          if (reader->read(std::chrono::milliseconds(5000)) || !closedByServer(reader->nativeHandle())) continue;
          kept_ = false;
          return;
        }
      });
    }
    return true;
  }
  bool kept() const { return kept_.load(); }

 private:
  std::vector<std::unique_ptr<test::WebSocketTestClient>> clients_;
  std::atomic<bool> kept_{true};
  std::vector<std::jthread> readers_;  // stopped and joined before the clients go
};

class LimitsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / ".zx4");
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
    return server_->waitUntilListening(kServerPort, std::chrono::seconds(30));
  }

  std::string debugLog() const {
    std::ifstream file(home_ / "debug.log");
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  int takeFiles() const {
    if (!std::filesystem::exists(home_ / "takes")) return 0;
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_ / "takes")) {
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
    ASSERT_TRUE(eventually(answersRequests, std::chrono::seconds(10)));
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
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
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
        std::chrono::seconds(30)))
        << "resident memory " << now << " MiB, " << baseline << " MiB at start";
    std::printf("resident memory once they are gone: %.1f MiB\n", now);
  }

  test::TemporaryFolder temporary_{"zx4-limits"};
  std::filesystem::path home_ = temporary_.path();
  std::unique_ptr<test::ServerProcess> server_;
  std::vector<int> sockets_;
};

}  // namespace zx4
