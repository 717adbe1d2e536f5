#pragma once
// What the JACK route suites share: a WAV file read back as its chunks
// describe it, and a zx4 binary following a JACK 2 server of the test's own,
// started on it at boot, before it, or under the supervising script, with
// the routes those suites read it through.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_recording_support.hpp"
#include "support/jack_server.hpp"

namespace zx4 {

inline constexpr double kSineHz = 1000.0;

// A WAV file as its chunks describe it: the first channel's samples, and
// whether the sizes in its header add up to the file's size.
struct WAV {
  std::vector<double> samples;
  bool sizesMatch = false;
};

inline WAV readWav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WAV wav;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return wav;
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      std::memcpy(&format, bytes.data() + body, 2);
      std::memcpy(&channels, bytes.data() + body + 2, 2);
      std::memcpy(&bits, bytes.data() + body + 14, 2);
      if (format == 0xFFFE) std::memcpy(&format, bytes.data() + body + 24, 2);
    } else if (id == "data" && channels > 0 && bits % 8 == 0 && bits > 0) {
      const std::size_t frameBytes = channels * bits / 8u;
      for (std::size_t frame = body; frame + frameBytes <= std::min(body + size, bytes.size()); frame += frameBytes) {
        if (format == 3) {
          float value = 0;
          std::memcpy(&value, bytes.data() + frame, 4);
          wav.samples.push_back(value);
          continue;
        }
        std::int32_t value = 0;
        std::memcpy(reinterpret_cast<char*>(&value) + 4 - bits / 8, bytes.data() + frame, bits / 8);
        wav.samples.push_back(value / 2147483648.0);
      }
    }
    at = body + size + (size & 1);
  }
  wav.sizesMatch = at == bytes.size() && u32(4) == bytes.size() - 8;
  return wav;
}

class APIJackTest : public APIRecordingTest {
 protected:
  // A failed test tells whether zx4 still runs or how it ended (128 + the
  // signal), with the end of its log.
  void TearDown() override {
    if (!HasFailure() || !started_) return;
    const auto ended = server_.process().waitForExit(std::chrono::seconds(0));
    const auto log = server_.debugLog();
    ADD_FAILURE() << "zx4 " << (ended ? "ended with status " + std::to_string(*ended) : std::string("still runs"))
                  << "; its log ends:\n"
                  << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }

  // zx4 following the test's server; with `uids`, the engine starts at boot
  // on those devices.
  void startWith(const test::JackServer& jack, std::optional<std::pair<std::string, std::string>> uids,
                 unsigned rate = 48000, unsigned buffer = 256) {
    ASSERT_TRUE(jack.ready()) << jack.log();
    if (uids) writeAudioConfig(*uids, rate, buffer);
    startNamed({"ZX4_JACK_SERVER=" + jack.name()});
  }
  // zx4 on the server as a boot starts it when the server is not up yet:
  // it is stopped once it ran, so that it has a name.
  void startBeforeServer(test::JackServer& jack) {
    ASSERT_TRUE(jack.ready()) << jack.log();
    jack.stop();
    const std::string uid = "jack:" + jack.name();
    writeAudioConfig({uid, uid});
    startNamed({"ZX4_JACK_SERVER=" + jack.name()});
  }
  // zx4 with `environment` naming the server it follows, started by
  // `launcher` when given (the supervising script).
  void startNamed(const std::vector<std::string>& environment, const std::vector<std::string>& launcher = {}) {
    started_ = true;
    ASSERT_TRUE(server_.start({.runEngine = false, .environment = environment, .launcher = launcher}));
  }
  // zx4 under the supervising script, starting at boot on the server.
  void startSupervisedOnJack(const test::JackServer& jack) {
    ASSERT_TRUE(jack.ready()) << jack.log();
    const std::string uid = "jack:" + jack.name();
    writeAudioConfig({uid, uid});
    startNamed({"ZX4_JACK_SERVER=" + jack.name()}, {ZX4_SUPERVISE_SCRIPT});
  }
  void writeAudioConfig(const std::pair<std::string, std::string>& uids, unsigned rate = 48000,
                        unsigned buffer = 256) {
    std::ofstream(server_.home() / ".zx4" / "audio-config.json")
        << R"({"version":1,"config":{"sampleRate":)" << rate << R"(,"bufferSize":)" << buffer
        << R"(,"inputDeviceUID":")" << uids.first << R"(","outputDeviceUID":")" << uids.second << R"("}})";
  }
  std::string storedFile(const std::string& name) {
    std::ifstream in(server_.home() / ".zx4" / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string audioConfigFile() { return storedFile("audio-config.json"); }
  // The id /api/devices gives the device of that UID, or -1.
  int deviceId(const std::string& uid) {
    for (const auto& device : nlohmann::json::parse(server_.request("GET", "/api/devices").body)) {
      if (device["uid"] == uid) return device["id"];
    }
    return -1;
  }
  void startOnJack(const test::JackServer& jack, unsigned rate = 48000, unsigned buffer = 256) {
    const std::string uid = "jack:" + jack.name();
    startWith(jack, std::pair{uid, uid}, rate, buffer);
  }

  std::optional<nlohmann::json> jackDevice(const test::JackServer& jack) {
    const auto answer = server_.request("GET", "/api/devices");
    if (answer.status != 200) return std::nullopt;
    for (const auto& device : nlohmann::json::parse(answer.body)) {
      if (device["uid"] == "jack:" + jack.name()) return device;
    }
    return std::nullopt;
  }

  nlohmann::json engine() { return nlohmann::json::parse(server_.request("GET", "/api/engine/config").body); }
  // The full state a "/ws/levels" client receives first.
  static nlohmann::json firstLevelsState() {
    test::WebSocketTestClient socket("127.0.0.1", test::kApiPort);
    if (!socket.open("/ws/levels")) return nullptr;
    while (const auto text = socket.read(std::chrono::seconds(10))) {
      const auto message = nlohmann::json::parse(*text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "state") return message;
    }
    return nullptr;
  }
  bool engineRunning() { return engine()["running"] == true; }
  // A second restart, asked while the waiting process starts its engine on
  // the returning server: accepted (the supervisor starts the next process)
  // or refused, the tracks being armed already. Either way tracks 1 and 2
  // are armed once an engine runs and its process has run its re-arm.
  void restartAsItStartsAndExpectTwoTracksArmed() {
    const auto second = server_.request("POST", "/api/engine/restart");
    ASSERT_TRUE(second.status == 202 || second.status == 409) << second.status << " " << second.body;
    if (second.status == 202) {
      ASSERT_TRUE(server_.awaitRestartBySupervisor(std::chrono::seconds(30), 2)) << server_.process().output();
    }
    SCOPED_TRACE("the second restart was answered " + std::to_string(second.status));
    expectTwoTracksRearmed();
  }
  void expectTwoTracksRearmed() {
    ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
    ASSERT_TRUE(waitUntil([&] {
      return nlohmann::json::parse(server_.request("GET", "/api/engine/boot-arm").body)["outcome"] == "rearmed";
    })) << server_.debugLog();
    for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
      EXPECT_EQ(nlohmann::json::parse(server_.request("GET", track).body)["trackState"], 1) << track;
    }
  }
  // The zx4 process the supervising script runs now (its one child), or -1.
  pid_t supervisedProcess() {
    const auto supervisor = std::to_string(server_.process().pid());
    std::ifstream children("/proc/" + supervisor + "/task/" + supervisor + "/children");
    pid_t child = -1;
    children >> child;
    return child;
  }

  // The way back from a lost server: the restart, run by the supervising
  // script, until the new process has run its re-arm, which follows its
  // engine's start.
  void restartUntilRearmed() {
    ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
    ASSERT_TRUE(server_.awaitRestartBySupervisor()) << server_.process().output();
    ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
    ASSERT_TRUE(waitUntil([&] {
      return nlohmann::json::parse(server_.request("GET", "/api/engine/boot-arm").body)["outcome"] == "rearmed";
    })) << server_.debugLog();
  }

  // Track 1 hears input 1, track 2 input 2.
  void tracksOnInputs(int count) {
    createTracks(count);
    ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  }
  // Tracks 1 and 2 on inputs 1 and 2 record by hand, until each file holds
  // more than its header and first blocks.
  void recordTwoTakesByHand() {
    tracksOnInputs(2);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=3").status, 200);
    ASSERT_TRUE(waitUntil([&] {
      const auto files = recordedFiles();
      return files.size() == 2 && std::filesystem::file_size(files[0]) > 100000 &&
             std::filesystem::file_size(files[1]) > 100000;
    }));
  }

  // zx4's port, as the test client sees it.
  static std::string zx4Port(test::JackTestClient& client, const std::string& port) {
    return client.findPort("zx4[^:]*:" + port);
  }

  bool started_ = false;
};

// The suites that preload a library into zx4. A sanitizer's runtime must be
// the first library a process loads, so they run without sanitizers.
class APIJackPreloadTest : public APIJackTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library and a sanitizer runtime exclude each other";
#endif
    APIJackTest::SetUp();
  }
};

}  // namespace zx4
