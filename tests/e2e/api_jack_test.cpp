// Real audio through a JACK 2 server of each test's own (dummy driver),
// over the zx4 binary's HTTP API: the server listed as one device and
// followed as it stops and comes back, a take of a sine a test client plays
// into zx4's input, a bus played on zx4's first output, the server killed in the middle of a take, the
// restart after a killed server with tracks armed, a rate the server does not run, a pairing with a simulated
// device, a server with too few ports, a connection the server refuses, and xruns.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "api_recording_support.hpp"
#include "platform/jack_client.hpp"
#include "support/jack_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

constexpr double kSineHz = 1000.0;

// A WAV file as its chunks describe it: the first channel's samples, and
// whether the sizes in its header add up to the file's size.
struct WAV {
  std::vector<double> samples;
  bool sizesMatch = false;
};

WAV readWav(const std::filesystem::path& file) {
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
    for (const auto& device : json::parse(server_.request("GET", "/api/devices").body)) {
      if (device["uid"] == uid) return device["id"];
    }
    return -1;
  }
  void startOnJack(const test::JackServer& jack, unsigned rate = 48000, unsigned buffer = 256) {
    const std::string uid = "jack:" + jack.name();
    startWith(jack, std::pair{uid, uid}, rate, buffer);
  }

  std::optional<json> jackDevice(const test::JackServer& jack) {
    const auto answer = server_.request("GET", "/api/devices");
    if (answer.status != 200) return std::nullopt;
    for (const auto& device : json::parse(answer.body)) {
      if (device["uid"] == "jack:" + jack.name()) return device;
    }
    return std::nullopt;
  }

  json engine() { return json::parse(server_.request("GET", "/api/engine/config").body); }
  // The full state a "/ws/levels" client receives first.
  static json firstLevelsState() {
    test::WebSocketTestClient socket("127.0.0.1", test::kApiPort);
    if (!socket.open("/ws/levels")) return nullptr;
    while (const auto text = socket.read(std::chrono::seconds(10))) {
      const auto message = json::parse(*text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "state") return message;
    }
    return nullptr;
  }
  bool engineRunning() { return engine()["running"] == true; }

  // Track 1 hears input 1, track 2 input 2.
  void tracksOnInputs(int count) {
    createTracks(count);
    ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  }

  // zx4's port, as the test client sees it.
  static std::string zx4Port(test::JackTestClient& client, const std::string& port) {
    return client.findPort("zx4[^:]*:" + port);
  }

  bool started_ = false;
};

TEST_F(APIJackTest, TheServerIsOneDeviceThatComesAndGoesWithIt) {
  test::JackServer jack({.rate = 48000, .period = 256, .capture = 8, .playback = 4});
  startWith(jack, std::nullopt);
  const auto device = jackDevice(jack);
  ASSERT_TRUE(device) << server_.request("GET", "/api/devices").body;
  EXPECT_EQ((*device)["name"], "JACK (" + jack.name() + ")");
  EXPECT_EQ((*device)["manufacturer"], "JACK");
  EXPECT_EQ((*device)["inputChannels"], 8);
  EXPECT_EQ((*device)["outputChannels"], 4);
  EXPECT_EQ((*device)["sampleRate"], 48000);
  EXPECT_EQ((*device)["supportedSampleRates"], json::array({48000}));
  // The simulated devices stay listed beside it.
  EXPECT_GT(json::parse(server_.request("GET", "/api/devices").body).size(), 1u);

  jack.stop();
  EXPECT_TRUE(waitUntil([&] { return !jackDevice(jack); }));
  ASSERT_TRUE(jack.restart());
  EXPECT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); }));
}

// Both started at boot, in either order: the server coming up after zx4 is
// a service starting late, not a device unplugged.
TEST_F(APIJackTest, StartedBeforeTheServerItWaitsForItKeepingTheChoiceAndStartsWhenItComesUp) {
  test::JackServer jack;
  startBeforeServer(jack);
  const std::string waiting = "Waiting for JACK server \"" + jack.name() + "\"";
  EXPECT_NE(audioConfigFile().find("jack:" + jack.name()), std::string::npos) << audioConfigFile();
  EXPECT_NE(server_.debugLog().find(waiting), std::string::npos) << server_.debugLog();
  EXPECT_NE(engine().value("stopDetail", "").find(waiting), std::string::npos) << engine();
  const auto state = firstLevelsState();
  EXPECT_EQ(state["running"], false);
  EXPECT_NE(state.value("stopDetail", "").find(waiting), std::string::npos) << state;
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());

  ASSERT_TRUE(jack.restart()) << jack.log();
  EXPECT_TRUE(levels.waitForState([](const json& change) { return change.value("running", false); }));
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_FALSE(engine().contains("stopDetail")) << engine();
  EXPECT_EQ(engine()["inputChannelCount"], 8);
}

// A take asked while the engine waits answers as before, and the track says
// why it records nothing yet; the engine's start on the server ends that.
TEST_F(APIJackTest, ATakeAskedOfAStoppedEngineSaysTheEngineIsNotRunning) {
  test::JackServer jack;
  startBeforeServer(jack);
  createTracks(1);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  const auto track = json::parse(server_.request("GET", "/api/tracks/1").body);
  EXPECT_NE(track.value("recordingError", "").find("engine is not running"), std::string::npos) << track;

  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_TRUE(waitUntil([&] {
    return !json::parse(server_.request("GET", "/api/tracks/1").body).contains("recordingError");
  }));
  EXPECT_TRUE(waitUntil([&] { return recordedFiles().size() == 1; }));
}

TEST_F(APIJackTest, ATakeOfTheSineIsTheSineWithoutAGapAtTheBufferSizeAsked) {
  test::JackServer jack({.rate = 48000, .period = 256});
  startOnJack(jack, 48000, 512);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_EQ(engine()["bufferSize"], 512);
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(client.connected());
  // The buffer size was asked of the server.
  EXPECT_EQ(jack_get_buffer_size(client.client()), 512u);
  ASSERT_TRUE(client.playSine(zx4Port(client, "in_1"), kSineHz, 0.5f));
  tracksOnInputs(1);

  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(2); }));
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").status, 200);

  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 1u);
  const WAV take = readWav(files.front());
  EXPECT_TRUE(take.sizesMatch);
  const auto& samples = take.samples;
  ASSERT_GT(samples.size(), 48000u);
  // The take may begin before the sine reached the port; from its first
  // non-silent sample on, it is the sine.
  const auto first = std::find_if(samples.begin(), samples.end(), [](double s) { return std::abs(s) > 0.01; });
  ASSERT_LT(std::distance(samples.begin(), first), 48000);
  const std::vector<double> sine(first, samples.end());
  // It breaks only where the server cut a cycle short (a loaded machine).
  const auto breaks = test::sineBreaks(sine, kSineHz, 48000);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
  EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 0.5, 0.01);
}

TEST_F(APIJackTest, KillingTheServerMidTakeClosesEveryFileAndReportsTheDeviceLost) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  tracksOnInputs(2);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=3").status, 200);
  ASSERT_TRUE(waitUntil([&] {
    const auto files = recordedFiles();
    return files.size() == 2 && std::filesystem::file_size(files[0]) > 100000 &&
           std::filesystem::file_size(files[1]) > 100000;
  }));

  jack.kill();
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  EXPECT_FALSE(engineRunning());
  EXPECT_TRUE(waitUntil([&] { return !jackDevice(jack); }));
  // Every writer closes its file as the engine stops.
  ASSERT_TRUE(waitUntil([&] { return closedFiles() == 2; })) << server_.debugLog();
  ASSERT_TRUE(waitUntil([&] {
    const auto files = recordedFiles();
    return std::all_of(files.begin(), files.end(), [](const auto& file) { return readWav(file).sizesMatch; });
  }));
  for (const auto& file : recordedFiles()) {
    const auto length = readWithPython(file);
    ASSERT_TRUE(length) << file;
    EXPECT_GT(length->frames, 0u);
    EXPECT_EQ(length->rate, 48000u);
    EXPECT_TRUE(readWav(file).sizesMatch) << file;
  }
  EXPECT_TRUE(server_.process().running());
  // The tracks keep state 3 for the next boot, say that their takes ended
  // with the device, and no longer count as recording against a restart.
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    const auto shown = json::parse(server_.request("GET", track).body);
    EXPECT_EQ(shown["trackState"], 3) << shown.dump();
    EXPECT_EQ(shown["recordingError"], "The audio device was lost") << shown.dump();
  }
  EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/restart").body)["recordingTracks"], 0);

  ASSERT_TRUE(jack.restart());
  EXPECT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); }));
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
}

// The way back from a killed server is the restart: the tracks armed when it
// was lost hold it back no longer, and the process the supervisor starts
// again arms them, although auto-arm at boot is off.
TEST_F(APIJackTest, AfterTheServerIsKilledTheRestartArmsTheArmedTracksAgain) {
  test::JackServer jack;
  startSupervisedOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_EQ(json::parse(server_.request("GET", "/api/settings/auto-arm").body)["autoArmOnBoot"], false);
  tracksOnInputs(2);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=1").status, 200);

  jack.kill();
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); }));
  const auto readiness = server_.request("GET", "/api/engine/restart");
  EXPECT_EQ(readiness.status, 200);
  EXPECT_EQ(json::parse(readiness.body)["status"], "ready") << readiness.body;
  EXPECT_EQ(json::parse(readiness.body)["armedTracks"], 2) << readiness.body;
  const auto restart = server_.request("POST", "/api/engine/restart");
  ASSERT_EQ(restart.status, 202) << restart.body;
  ASSERT_TRUE(server_.awaitRestartBySupervisor()) << server_.process().output();

  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    const auto shown = json::parse(server_.request("GET", track).body);
    EXPECT_EQ(shown["trackState"], 1) << shown.dump();
  }
  const auto bootArm = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(bootArm["rearmed"], 2) << bootArm.dump();
}

// A process that restarts while it waits for the server arms nothing, so it
// hands the re-arm on: the process that starts on the server arms the tracks
// still waiting, with auto-arm at boot off. A track the operator set or
// deleted meanwhile, in an earlier process or in the one that starts, is
// left to the operator: track 3 is set idle in the first waiting process,
// track 2 in the second, and track 4 is deleted there and made again.
TEST_F(APIJackTest, TracksArmedWhenTheServerWasKilledWaitForTheProcessThatStartsOnIt) {
  test::JackServer jack;
  startSupervisedOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  tracksOnInputs(4);
  for (const char* track : {"/api/tracks/1", "/api/tracks/2", "/api/tracks/3", "/api/tracks/4"}) {
    ASSERT_EQ(server_.request("PATCH", std::string(track) + "?trackState=1").status, 200);
  }
  jack.kill();
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
  ASSERT_TRUE(server_.awaitRestartBySupervisor()) << server_.process().output();

  // Waiting for the server: the tracks are idle and said to be.
  auto bootArm = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(bootArm["previouslyArmed"], 4) << bootArm.dump();
  EXPECT_EQ(bootArm["outcome"], "leftIdleEngineStopped") << bootArm.dump();
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/3?trackState=0").status, 200);
  ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
  ASSERT_TRUE(server_.awaitRestartBySupervisor(std::chrono::seconds(30), 2)) << server_.process().output();
  bootArm = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(bootArm["previouslyArmed"], 3) << bootArm.dump();
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=0").status, 200);
  ASSERT_EQ(server_.request("DELETE", "/api/tracks/4").status, 200);
  createTracks(1);

  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_TRUE(waitUntil([&] {
    return json::parse(server_.request("GET", "/api/engine/boot-arm").body)["outcome"] == "rearmed";
  })) << server_.debugLog();
  const std::pair<const char*, int> expected[] = {
      {"/api/tracks/1", 1}, {"/api/tracks/2", 0}, {"/api/tracks/3", 0}, {"/api/tracks/4", 0}};
  for (const auto& [track, state] : expected) {
    EXPECT_EQ(json::parse(server_.request("GET", track).body)["trackState"], state) << track;
  }
  bootArm = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(bootArm["previouslyArmed"], 1) << bootArm.dump();
  EXPECT_EQ(bootArm["rearmed"], 1) << bootArm.dump();
  // Armed again, it waits no more.
  EXPECT_EQ(storedFile("settings.json").find("armedWhenDeviceLost"), std::string::npos)
      << storedFile("settings.json");
}

// A capture port whose client never runs cannot be connected: the engine
// runs on the other inputs, and the log names both ports of the connection
// the server refused.
TEST_F(APIJackTest, AConnectionTheServerRefusesIsLoggedWithBothPorts) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const std::unique_ptr<jack_client_t, void (*)(jack_client_t*)> card(platform::openJackClient("card", jack.name()),
                                                                      &platform::closeJackClient);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(jack_port_register(card.get(), "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical,
                               0),
            nullptr);
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_EQ(engine()["inputChannelCount"], 9);
  const std::string refused = "JACK server refused a connection; the channel stays unconnected";
  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find(refused) != std::string::npos; })) << server_.debugLog();
  const auto log = server_.debugLog();
  const auto line = log.substr(log.find(refused), log.find('\n', log.find(refused)) - log.find(refused));
  EXPECT_NE(line.find("card:capture_1"), std::string::npos) << line;
  EXPECT_NE(line.find("zx4:in_9"), std::string::npos) << line;
}

TEST_F(APIJackTest, ABusRoutedToOutputOneIsHeardAtTheLevelItsSendSets) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  // One client plays and another listens: a client that did both would
  // close a loop through zx4, which the server breaks at a place of its choice.
  test::JackTestClient player(jack.name());
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(player.connected() && client.connected());
  ASSERT_TRUE(player.playSine(zx4Port(player, "in_1"), kSineHz, 0.5f));
  tracksOnInputs(1);

  // A mono bus with track 1 sent at -6 dB, played on the first output.
  const auto bus = server_.request("POST", "/api/buses", R"({"name":"Out","channelCount":1})");
  ASSERT_EQ(bus.status, 201) << bus.body;
  const std::string id = json::parse(bus.body)["id"];
  ASSERT_EQ(server_.request("POST", "/api/buses/" + id + "/sources", R"({"trackId":1,"gain":-6})").status, 201);
  const std::string output = json::parse(server_.request("GET", "/api/hw-labels").body)["outputs"][0]["id"];
  const auto consumer = server_.request("POST", "/api/buses/" + id + "/consumers",
                                        R"({"name":"Out 1","type":"hwOut","config":{"hwOutputLabelIds":[")" +
                                            output + R"("],"busChannel":0}})");
  ASSERT_EQ(consumer.status, 201) << consumer.body;

  ASSERT_TRUE(client.listen(zx4Port(client, "out_1")));
  std::vector<double> heard;
  ASSERT_TRUE(waitUntil([&] {
    for (const float sample : client.heard()) {
      if (!heard.empty() || std::abs(sample) > 0.01f) heard.push_back(sample);
    }
    return heard.size() > 48000;
  })) << server_.debugLog();
  // The sine at half its level, unbroken but where the server cut a cycle short.
  EXPECT_NEAR(*std::max_element(heard.begin(), heard.end()), 0.5 * std::pow(10.0, -6.0 / 20.0), 0.005);
  const auto breaks = test::sineBreaks(heard, kSineHz, 48000);
  EXPECT_TRUE(client.waitForXruns(breaks)) << breaks << " breaks, " << client.xruns() << " xruns";
}

// The boot's start on a pairing or rate the server cannot run is refused
// with the sentence that says why, and the engine stays stopped.
struct Refusal {
  const char* name;
  unsigned serverRate;
  bool simulatedOutput;
  std::string sentence;
  unsigned serverPortMax = 0;
};

class APIJackRefusalTest : public APIJackTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(APIJackRefusalTest, TheStartIsRefusedWithTheReason) {
  test::JackServer jack({.rate = GetParam().serverRate, .portMax = GetParam().serverPortMax});
  const std::string uid = "jack:" + jack.name();
  startWith(jack, std::pair{uid, GetParam().simulatedOutput ? std::string("ZX4VirtualInterface") : uid});
  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find("Auto-start failed") != std::string::npos; }));
  EXPECT_NE(server_.debugLog().find(GetParam().sentence), std::string::npos) << server_.debugLog();
  EXPECT_FALSE(engineRunning());
  // The reason reaches clients, not only the log.
  EXPECT_NE(engine().value("stopDetail", "").find(GetParam().sentence), std::string::npos) << engine();
  const auto state = firstLevelsState();
  EXPECT_NE(state.value("stopDetail", "").find(GetParam().sentence), std::string::npos) << state;
}

const Refusal kAnotherRate{"AnotherRate", 44100, false,
                           "Sample rate 48000 Hz not supported by device. Supported: 44100"};
const Refusal kASimulatedOutput{"ASimulatedOutput", 48000, true,
                                "runs on the JACK server's own clock, which no other device follows"};
const auto kRefusals = ::testing::Values(kAnotherRate, kASimulatedOutput);

std::string refusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

// A server of 8 capture and 8 playback ports that holds at most 24 ports
// (every client's) has no room for ZX4's 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, APIJackRefusalTest,
    ::testing::Values(kAnotherRate, kASimulatedOutput,
                      Refusal{"TooFewPorts", 48000, false,
                              "refused ZX4's port \"zx4:in_8\" (8 of the 16 it needs) with 23 ports in use: start "
                              "the server with a higher port limit (jackd -p)",
                              24}),
    refusalName);

// A write the start would refuse is refused as it is made, with the same
// sentence, and saves nothing.
class APIJackWriteRefusalTest : public APIJackTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(APIJackWriteRefusalTest, TheWriteIsRefusedWithTheStartsSentenceAndNothingIsSaved) {
  test::JackServer jack({.rate = GetParam().serverRate});
  startWith(jack, std::nullopt);
  const int server = deviceId("jack:" + jack.name());
  const int output = GetParam().simulatedOutput ? deviceId("ZX4VirtualInterface") : server;
  ASSERT_GE(server, 0);
  ASSERT_GE(output, 0);
  const auto answer = server_.request("PUT", "/api/engine/config?inputDeviceId=" + std::to_string(server) +
                                                 "&outputDeviceId=" + std::to_string(output));
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_NE(answer.body.find(GetParam().sentence), std::string::npos) << answer.body;
  EXPECT_EQ(audioConfigFile().find("jack:"), std::string::npos) << audioConfigFile();
}

INSTANTIATE_TEST_SUITE_P(Cases, APIJackWriteRefusalTest, kRefusals, refusalName);

// The server followed is the one ZX4_JACK_SERVER names, else the one
// JACK_DEFAULT_SERVER names, as for every JACK client.
struct ServerNaming {
  const char* name;
  bool zx4Names;  // ZX4_JACK_SERVER names the server, JACK_DEFAULT_SERVER another
};

class APIJackServerNamingTest : public APIJackTest, public ::testing::WithParamInterface<ServerNaming> {};

TEST_P(APIJackServerNamingTest, TheNamedServerIsListed) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  if (GetParam().zx4Names) {
    startNamed({"ZX4_JACK_SERVER=" + jack.name(), "JACK_DEFAULT_SERVER=zx4test-none"});
  } else {
    startNamed({"JACK_DEFAULT_SERVER=" + jack.name()});
  }
  EXPECT_TRUE(jackDevice(jack).has_value()) << server_.request("GET", "/api/devices").body;
}

INSTANTIATE_TEST_SUITE_P(Cases, APIJackServerNamingTest,
                         ::testing::Values(ServerNaming{"JackDefaultServer", false},
                                           ServerNaming{"Zx4JackServerOverJackDefaultServer", true}),
                         [](const ::testing::TestParamInfo<ServerNaming>& info) { return std::string(info.param.name); });

TEST_F(APIJackTest, XrunsReachTheStatistics) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  test::JackTestClient client(jack.name());
  ASSERT_TRUE(client.connected());
  const auto xruns = [&] {
    return json::parse(server_.request("GET", "/api/engine/diagnostics").body)["xruns"]["total"].get<int>();
  };
  // A client that overruns its cycle makes the server report an xrun.
  const int before = xruns();
  client.overrunOnce(std::chrono::milliseconds(50));
  ASSERT_TRUE(waitUntil([&] { return client.xruns() > 0; }));
  EXPECT_TRUE(waitUntil([&] { return xruns() > before; }));

  // Another client's xruns are the server's: counted, logged as the
  // server's and not once each, and not what zx4's health is judged on.
  for (int more = 0; more < 3; ++more) {
    const int seen = client.xruns();
    client.overrunOnce(std::chrono::milliseconds(50));
    ASSERT_TRUE(waitUntil([&] { return client.xruns() > seen; }));
  }
  ASSERT_TRUE(waitUntil([&] { return xruns() >= 4; }));
  const auto log = server_.debugLog();
  std::size_t lines = 0;
  for (auto at = log.find("JACK server xruns"); at != std::string::npos; at = log.find("JACK server xruns", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, 4u) << log;
  EXPECT_EQ(log.find("Xrun detected (processor overload)"), std::string::npos) << log;
  const auto dropouts = json::parse(server_.request("GET", "/api/engine/diagnostics").body)["health"]["signals"]["dropouts"];
  EXPECT_EQ(dropouts["detail"].get<std::string>().find("xruns"), std::string::npos) << dropouts;
}

}  // namespace
}  // namespace zx4
