// A JACK 2 server of each test's own (dummy driver) as the zx4 binary's
// HTTP API shows it: the server listed as one device and followed as it stops
// and comes back, a start at boot that waits for the server, requests
// answered while the server holds the buffer size a start asks, the server that
// ZX4_JACK_SERVER or JACK_DEFAULT_SERVER names, and the start or write
// refused on a rate the server does not run, a pairing with a simulated
// device, or a server with too few ports.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "api_jack_support.hpp"
#include "platform/jack_client.hpp"
#include "support/jack_lock_holder.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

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

// A client of the test's own that freezes the server as it hears of a new
// buffer size of `frames`: the server then holds the change, and its answer
// to the client that asked for it, until it is resumed, as other clients
// slow to take the new size hold it. The server is resumed when it goes.
class BufferSizeFreezer {
 public:
  BufferSizeFreezer(test::JackServer& server, jack_nframes_t frames) : server_(server), frames_(frames) {
    client_ = platform::openJackClient("zx4-test-freezer", server.name());
    if (client_ == nullptr) return;
    jack_set_buffer_size_callback(client_, &BufferSizeFreezer::heard, this);
    if (jack_activate(client_) != 0) {
      platform::closeJackClient(std::exchange(client_, nullptr));
    }
  }
  ~BufferSizeFreezer() {
    server_.resume();
    platform::closeJackClient(client_);
  }
  BufferSizeFreezer(const BufferSizeFreezer&) = delete;
  BufferSizeFreezer& operator=(const BufferSizeFreezer&) = delete;

  bool connected() const { return client_ != nullptr; }
  bool froze() const { return froze_.load(); }

 private:
  static int heard(jack_nframes_t frames, void* self) {
    return platform::runJackCallback([&] {
      auto& freezer = *static_cast<BufferSizeFreezer*>(self);
      if (frames == freezer.frames_ && !freezer.froze_.exchange(true)) freezer.server_.freeze();
      return 0;
    });
  }

  test::JackServer& server_;
  jack_nframes_t frames_;
  jack_client_t* client_ = nullptr;
  std::atomic<bool> froze_{false};
};

// The start on a server that zx4 waited for asks it, running at 256
// frames, for the 512 that zx4 is set to. While the server holds that
// change, requests are answered and the start is not through; once the
// server goes on, the engine runs at the size asked. (zx4 waits for the
// server while the JACK library's lock is held, so that the freezer is in
// before zx4 opens its clients.)
TEST_F(APIJackTest, RequestsAreAnsweredWhileTheServerHoldsTheBufferSizeAStartAsks) {
  test::JackServer jack({.period = 256});
  ASSERT_TRUE(jack.ready()) << jack.log();
  BufferSizeFreezer freezer(jack, 512);
  ASSERT_TRUE(freezer.connected());
  test::JackLockHolder holder(jack.name());
  ASSERT_TRUE(holder.holding());
  const std::string uid = "jack:" + jack.name();
  writeAudioConfig({uid, uid}, 48000, 512);
  startNamed({"ZX4_JACK_SERVER=" + jack.name()});
  ASSERT_EQ(holder.release(), "");
  ASSERT_TRUE(waitUntil([&] { return freezer.froze(); })) << server_.debugLog();

  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?customName=Lectern").status, 200);
  EXPECT_EQ(engine()["starting"], true) << engine();
  EXPECT_EQ(server_.debugLog().find("Buffer size configured"), std::string::npos);

  jack.resume();
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_EQ(engine()["bufferSize"], 512);
}

// A JACK client of the user stopped inside the JACK library's lock holds
// every open of a client: zx4 keeps serving, says (once the open has waited
// its bound) that the library does not answer, in the log, in the engine's
// reason and among the machine's conditions, and starts on the server as
// soon as the lock is free.
TEST_F(APIJackTest, WhileTheJackLibraryHoldsItsOpenItSaysSoAndStartsOnceTheLibraryAnswers) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  test::JackLockHolder holder(jack.name());
  ASSERT_TRUE(holder.holding());
  const std::string uid = "jack:" + jack.name();
  writeAudioConfig({uid, uid});
  startNamed({"ZX4_JACK_SERVER=" + jack.name()});
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());
  const std::string said = "for the JACK library to open its client of JACK server \"" + jack.name() + "\"";
  const auto reported = [&](const json& machine) {
    for (const auto& condition : machine.value("conditions", json::array())) {
      if (condition.value("described", "").find(said) != std::string::npos) return true;
    }
    return false;
  };

  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find(said) != std::string::npos; })) << server_.debugLog();
  EXPECT_TRUE(levels.waitForState([&](const json& change) { return reported(change.value("machine", json())); }));
  const std::string detail = engine().value("stopDetail", "");
  EXPECT_NE(detail.find(said + ": the server does not answer"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("/dev/shm"), std::string::npos) << detail;
  EXPECT_TRUE(reported(firstLevelsState()["machine"]));
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);

  ASSERT_EQ(holder.release(), "");
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_NE(server_.debugLog().find("The JACK library answered again"), std::string::npos);
  EXPECT_FALSE(reported(firstLevelsState()["machine"]));
}

// A server whose socket answers but that gives up on every client zx4 opens
// (zx4's handling of "a client joined" held 3 s by a preloaded library, past
// the server's wait): zx4 says once in the log that the server refuses its
// client, says it in the engine's reason and among the machine's conditions
// while it keeps trying, and takes it back once the server no longer answers.
TEST_F(APIJackPreloadTest, AServerThatRefusesTheClientIsSaidToUntilItNoLongerAnswers) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const std::string uid = "jack:" + jack.name();
  writeAudioConfig({uid, uid});
  startNamed({"ZX4_JACK_SERVER=" + jack.name(), "LD_PRELOAD=" ZX4_SLOW_JACK_NOTIFY, "SLOW_JACK_NOTIFY_ARMED=1",
              "SLOW_JACK_NOTIFY_MS=3000"});
  const std::string said = "JACK server \"" + jack.name() + "\" runs but refuses ZX4's client";
  const auto refusing = [&](const json& machine) {
    for (const auto& condition : machine.value("conditions", json::array())) {
      if (condition.value("key", "") == "audioServerRefusing" &&
          condition.value("described", "").find(said) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto occurrences = [](const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  };

  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find(said) != std::string::npos; })) << jack.log();
  EXPECT_NE(engine().value("stopDetail", "").find(said), std::string::npos) << engine();
  EXPECT_TRUE(refusing(firstLevelsState()["machine"]));
  // Refused again, still said once.
  ASSERT_TRUE(waitUntil([&] { return occurrences(jack.log(), "Cannot notify add client") >= 3; })) << jack.log();
  EXPECT_EQ(occurrences(server_.debugLog(), said), 1u) << server_.debugLog();
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);

  jack.stop();
  ASSERT_TRUE(waitUntil([&] { return !refusing(firstLevelsState()["machine"]); })) << server_.debugLog();
  EXPECT_NE(engine().value("stopDetail", "").find("Waiting for JACK server"), std::string::npos) << engine();
  EXPECT_NE(server_.debugLog().find("no longer answers after refusing ZX4's client"), std::string::npos);
}

// A take asked while the engine waits answers as before, opens no file, and
// the track says why it records nothing yet; the engine's start on the
// server begins the take.
TEST_F(APIJackTest, ATakeAskedOfAStoppedEngineSaysTheEngineIsNotRunning) {
  test::JackServer jack;
  startBeforeServer(jack);
  createTracks(1);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  const auto track = json::parse(server_.request("GET", "/api/tracks/1").body);
  EXPECT_NE(track.value("recordingError", "").find("engine is not running"), std::string::npos) << track;
  EXPECT_TRUE(recordedFiles().empty());  // no file for a take that has no audio yet

  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  EXPECT_TRUE(waitUntil([&] {
    return !json::parse(server_.request("GET", "/api/tracks/1").body).contains("recordingError");
  }));
  EXPECT_TRUE(waitUntil([&] { return recordedFiles().size() == 1; })) << server_.debugLog();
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
                                "runs on its server's own clock, which no other device follows"};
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

}  // namespace
}  // namespace zx4
