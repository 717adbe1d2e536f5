// The engine routes of the zx4 binary: health, version, the restart
// readiness and request, the engine's configuration and the wanted one. A
// restart ends the process with status 75, and a supervisor (scripts/supervise,
// as scripts/run uses it) starts it again; without one, or with a track
// engaged, the restart is refused and the process keeps serving.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/api_server.hpp"
#include "support/route_cases.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::RouteCase;

// These three sentences are shared because the readiness answer gives them as "message" and a
// refused restart gives the same words as "error".
const std::string kReadySentence =
    "Applying this configuration restarts the audio engine process. Monitoring is interrupted for a few seconds.";
const std::string kUnsupervisedSentence =
    "Applying this configuration ends the audio engine process, and no supervisor is there to start it again: the "
    "engine would stay stopped. Start ZX4 under its supervisor (the systemd user unit or scripts/run), then apply.";
const std::string kOneArmedSentence =
    "1 track is armed. Disarm it before applying — ZX4 never disarms a track on your behalf.";

// No test here records, so "recordingTracks" is fixed at 0. The text keeps a space after each
// colon, as the server writes it for this route.
std::string readiness(const std::string& status, bool canRestart, int armed, const std::string& message) {
  return R"({"status": ")" + status + R"(", "canRestart": )" + (canRestart ? "true" : "false") +
         R"(, "armedTracks": )" + std::to_string(armed) + R"(, "recordingTracks": 0, "message": ")" + message +
         R"("})";
}

// The rate is passed as text because the answer shows it with one decimal, as in 48000.0;
// std::to_string of a double would write six.
std::string configured(const std::string& rate, int buffer, const std::string& input, const std::string& output) {
  return R"({"status": "configured", "sampleRate": )" + rate + R"(, "bufferSize": )" + std::to_string(buffer) +
         R"(, "inputDeviceUID": ")" + input + R"(", "outputDeviceUID": ")" + output +
         R"(", "appliesOnNextStart": true})";
}

class APIEngineTest : public test::APIServerTest {
 protected:
  // The launcher is set last, so it replaces any the caller gave, while the other options pass
  // through. An ASSERT in a helper like this returns only from the helper: the calling test is
  // marked as failed but goes on.
  void startSupervised(test::APIServer::Options options = {}) {
    options.launcher = {ZX4_SUPERVISE_SCRIPT};
    ASSERT_TRUE(server_.start(options));
  }

  void startUnsupervised() {
    // Whatever the test's own environment holds, nothing supervises this one.
    ASSERT_TRUE(server_.start({.environment = {"ZX4_SUPERVISOR="}}));
  }

  // The supervisor says so only after the process ended with status 75; the
  // new one is then awaited until it listens.
  void expectRestartedBySupervisor() {
    // Has to come before the health request. Asked too early, the old process could still answer
    // and hide a restart that never took place.
    ASSERT_TRUE(server_.awaitRestartBySupervisor())
        << "the process did not exit with status 75, or the supervisor ended:\n"
        << server_.process().output();
    EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
  }

  // A file that does not exist reads as an empty string, so comparing two readings means something
  // only once a configuration has been saved.
  std::string storedConfiguration() {
    std::ifstream file(server_.home() / ".zx4" / "audio-config.json");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  void armFirstTrack() {
    // In a fresh home the first track created has id 1, which the PATCH below relies on; its
    // trackState=1 arms the track.
    ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  }
};

TEST_F(APIEngineTest, HealthVersionAndConfigurationAnswerTheirLayouts) {
  startUnsupervised();
  const auto version = server_.request("GET", "/api/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.header("Content-Type"), "application/json");
  const auto record = json::parse(version.body);
  // Indexing a value that is no object would throw, so the shape is settled before the members are
  // read.
  ASSERT_TRUE(record.is_object());
  // The values depend on the build, so they are put back into the expected text; what is tested is
  // the order of the members and that there are no others.
  EXPECT_EQ(version.body, R"({"version":")" + record["version"].get<std::string>() + R"(","commit":")" +
                              record["commit"].get<std::string>() + R"(","buildDate":")" +
                              record["buildDate"].get<std::string>() + R"("})");

  const std::string versionText = record["version"];
  // The version in the health answer must equal the one /api/version gave. The engine
  // configuration still states a "stopReason" although the engine runs, so that member alone does
  // not mean it stopped.
  test::expectAnswers(
      server_,
      {
          {"GET", "/api/health", "", 200,
           R"({"status": "ok", "engine": "zx4-audio-engine", "version": ")" + versionText + R"("})"},
          // A body that comes is ignored.
          {"GET", "/api/health", "not json", 200,
           R"({"status": "ok", "engine": "zx4-audio-engine", "version": ")" + versionText + R"("})"},
          {"GET", "/api/engine/config", "", 200,
           R"({"sampleRate":48000,"bufferSize":512,"running":true,"starting":false,"stopReason":"requested",)"
           R"("monitoringEnabled":false,"inputChannelCount":16,"outputChannelCount":16,)"
           R"("jitterTargetMs":50,"jitterMaxMs":150})"},
      });
}

TEST_F(APIEngineTest, WithoutASupervisorTheRestartIsRefusedAndTheProcessKeepsServing) {
  startUnsupervised();
  // The GET only reports and the POST tries; both must give the same reason.
  test::expectAnswers(server_, {
                                   {"GET", "/api/engine/restart", "", 200,
                                    readiness("unsupervised", false, 0, kUnsupervisedSentence)},
                                   {"POST", "/api/engine/restart", "", 409,
                                    R"({"error": ")" + kUnsupervisedSentence + R"("})"},
                               });
  // A refusal must not end the process. Both checks are made because a process can be alive and no
  // longer answer.
  EXPECT_TRUE(server_.process().running());
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
  EXPECT_NE(server_.debugLog().find("Restart refused — no supervisor would start the engine again"),
            std::string::npos);
}

TEST_F(APIEngineTest, AnArmedTrackRefusesTheRestartUnderASupervisor) {
  // Runs under the supervisor so that the armed track is the only thing standing in the way;
  // without one, the refusal would have another cause.
  startSupervised();
  armFirstTrack();
  test::expectAnswers(server_, {
                                   {"GET", "/api/engine/restart", "", 200,
                                    readiness("tracksArmed", false, 1, kOneArmedSentence)},
                                   {"POST", "/api/engine/restart", "", 409,
                                    R"({"error": ")" + kOneArmedSentence + R"("})"},
                               });
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
  // The supervisor's output carries these words when it is asked for a restart, so their absence
  // shows the process did not exit with that request.
  EXPECT_EQ(server_.process().output().find("asked to be restarted"), std::string::npos);
}

TEST_F(APIEngineTest, AnIdleEngineUnderASupervisorRestartsAndServesAgain) {
  startSupervised();
  // The answer is 202 and not 200 since the restart is still to come: the reply has to leave the
  // process before it ends.
  test::expectAnswers(server_, {
                                   {"GET", "/api/engine/restart", "", 200,
                                    readiness("ready", true, 0, kReadySentence)},
                                   {"POST", "/api/engine/restart", "", 202,
                                    R"({"status": "restarting", "exitCode": 75})"},
                               });
  expectRestartedBySupervisor();
}

// The route reads each parameter as an unsigned 32-bit number; anything
// else leaves that value as stored. A refusal saves nothing.
TEST_F(APIEngineTest, TheWantedConfigurationIsWrittenOnlyWithValuesTheDeviceCanRun) {
  startUnsupervised();
  // Opened before the first change, so that a push caused by any of the requests below would reach
  // it.
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());
  const std::string interface = "ZX4VirtualInterface";
  // Each answer shows the stored state, so the order matters. The first four change nothing: zero,
  // text, negative numbers and fractions are passed over. "%2B" decodes to a plus sign, so
  // "+44100" counts as a number and is stored with 256 frames. "-0" is read as zero, which clears
  // the input device and keeps the rest.
  test::expectAnswers(
      server_,
      {
          {"PUT", "/api/engine/config", "", 200, configured("48000.0", 512, interface, interface)},
          {"PUT", "/api/engine/config?sampleRate=0&bufferSize=0", "", 200,
           configured("48000.0", 512, interface, interface)},
          {"PUT", "/api/engine/config?bufferSize=abc&sampleRate=-44100", "", 200,
           configured("48000.0", 512, interface, interface)},
          {"PUT", "/api/engine/config?bufferSize=-256&sampleRate=44100.5", "", 200,
           configured("48000.0", 512, interface, interface)},
          {"PUT", "/api/engine/config?sampleRate=%2B44100&bufferSize=256", "", 200,
           configured("44100.0", 256, interface, interface)},
          {"PUT", "/api/engine/config?inputDeviceId=-0", "", 200, configured("44100.0", 256, "", interface)},
      });

  const std::string before = storedConfiguration();
  // The stored rate is 44100, and two of the requests with a bad value also carry a valid 48000.
  // If the good half were saved on its own, the file would differ afterwards. The buffer sizes 16
  // and 8192 lie on either side of the range 32 to 4096.
  test::expectAnswers(
      server_,
      {
          {"PUT", "/api/engine/config?inputDeviceId=999&sampleRate=48000", "", 400,
           R"({"error": "Invalid audio device ID: 999"})"},
          {"PUT", "/api/engine/config?sampleRate=22050", "", 400,
           R"({"error": "Sample rate 22050 Hz not supported by device. Supported: 44100, 48000, 88200, 96000"})"},
          {"PUT", "/api/engine/config?bufferSize=8192&sampleRate=48000", "", 400,
           R"({"error": "Buffer size 8192 frames is outside what \"ZX4 Virtual Interface\" offers (32-4096 )"
           R"(frames). Choose a buffer size within that range."})"},
          {"PUT", "/api/engine/config?bufferSize=16", "", 400,
           R"({"error": "Buffer size 16 frames is outside what \"ZX4 Virtual Interface\" offers (32-4096 )"
           R"(frames). Choose a buffer size within that range."})"},
      });
  EXPECT_EQ(storedConfiguration(), before);
  // A refused value is logged as a warning; a failure of the store itself is logged as an error,
  // as a later test checks.
  EXPECT_NE(server_.debugLog().find("[warning] [ZX4AudioEngine] Failed to write wanted audio configuration"),
            std::string::npos);

  // The engine runs, so it keeps its own rate and nothing was pushed: the
  // marker's state change is the first message with a rate.
  EXPECT_NE(server_.request("GET", "/api/engine/config").body.find(R"("sampleRate":48000,"bufferSize":512)"),
            std::string::npos);
  ASSERT_EQ(server_.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 200);
  // The condition accepts a rate as well as the marker. Waiting for the marker alone would skip a
  // wrongly pushed rate without a word.
  const auto first = levels.waitForState(
      [](const json& message) { return message.contains("sampleRate") || message.contains("autoArmOnBoot"); });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->contains("autoArmOnBoot")) << first->dump();
}

// A number that is not finite is no value a device runs at: it is refused,
// not passed over as a parameter that was not given.
TEST_F(APIEngineTest, AWantedConfigurationWithANumberThatIsNotFiniteIsRefusedAndNothingSaved) {
  startUnsupervised();
  // Saves a rate other than the default first, so there is a file to compare and a stray write of
  // 48000 would change it.
  ASSERT_EQ(server_.request("PUT", "/api/engine/config?sampleRate=44100").status, 200);
  const std::string before = storedConfiguration();
  // The value is expected as decoded from the query, so "%2Binf" is quoted back as "+inf".
  const auto refusal = [](const std::string& key, const std::string& value) {
    return R"({"error": ")" + key + " must be a whole number, not '" + value + R"('; nothing was changed"})";
  };
  // The spellings vary in case and sign, and all four parameters are covered. The second request
  // pairs a valid rate with a bad buffer size, and the rate must not be saved by itself.
  test::expectAnswers(
      server_,
      {
          {"PUT", "/api/engine/config?sampleRate=nan", "", 400, refusal("sampleRate", "nan")},
          {"PUT", "/api/engine/config?sampleRate=48000&bufferSize=INF", "", 400, refusal("bufferSize", "INF")},
          {"PUT", "/api/engine/config?sampleRate=-Infinity", "", 400, refusal("sampleRate", "-Infinity")},
          {"PUT", "/api/engine/config?sampleRate=%2Binf", "", 400, refusal("sampleRate", "+inf")},
          {"PUT", "/api/engine/config?inputDeviceId=NaN", "", 400, refusal("inputDeviceId", "NaN")},
          {"PUT", "/api/engine/config?outputDeviceId=nan", "", 400, refusal("outputDeviceId", "nan")},
      });
  EXPECT_EQ(storedConfiguration(), before);
}

TEST_F(APIEngineTest, AStoppedEngineTakesTheWantedRateAndTellsItsClients) {
  ASSERT_TRUE(server_.start({.runEngine = false, .environment = {"ZX4_SUPERVISOR="}}));
  test::LevelsClient levels;
  // The client has to be connected before the PUT, or the push could go out with nobody there to
  // receive it.
  ASSERT_TRUE(levels.open());
  const auto answer = server_.request("PUT", "/api/engine/config?sampleRate=44100&bufferSize=256");
  const auto pushed = levels.waitForState([](const json& message) { return message.contains("sampleRate"); });
  ASSERT_TRUE(pushed);
  // The whole message is compared, so a state push that carried more than the two changed values
  // would fail.
  EXPECT_EQ(*pushed, json::parse(R"({"type":"state","sampleRate":44100,"bufferSize":256})"));
  EXPECT_EQ(answer.status, 200);
  // No device was chosen in this home, so both device UIDs are empty; the rate and buffer size are
  // accepted all the same.
  EXPECT_EQ(answer.body, configured("44100.0", 256, "", ""));
  // With the engine stopped the new values show at once, whereas a running engine goes on
  // reporting its own until the restart.
  const auto config = json::parse(server_.request("GET", "/api/engine/config").body);
  EXPECT_EQ(config["sampleRate"], 44100);
  EXPECT_EQ(config["bufferSize"], 256);
  EXPECT_EQ(config["running"], false);
}

TEST_F(APIEngineTest, AWantedConfigurationThatCannotBeSavedAnswersTheStoreError) {
  ASSERT_TRUE(server_.start({.runEngine = false, .environment = {"ZX4_SUPERVISOR="}}));
  // A file where the settings folder was: nothing can be saved in it.
  const auto folder = server_.home() / ".zx4";
  std::filesystem::remove_all(folder);
  // With a plain file named ".zx4" in place, no path below it can be opened or created. This holds
  // for any user, which taking away write permission would not.
  std::ofstream(folder).put('x');
  test::expectAnswers(server_, {{"PUT", "/api/engine/config?sampleRate=44100", "", 500, ""}});
  // The rate stays at 48000: a value that could not be saved is not taken over by the stopped
  // engine either.
  EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/config").body)["sampleRate"], 48000);
  EXPECT_NE(server_.debugLog().find("[error] [ZX4AudioEngine] Failed to write wanted audio configuration"),
            std::string::npos);
}

// Two interfaces on clocks of their own; the engine boots on the first.
const char* const kTwoInterfaces = R"({"devices":[
  {"id":40,"name":"Desk A","uid":"deskA","clockDomain":1,"inputs":4,"outputs":4},
  {"id":41,"name":"Desk B","uid":"deskB","clockDomain":2,"inputs":6,"outputs":2,"sampleRate":44100,
   "sampleRates":[44100,48000]}]})";

TEST_F(APIEngineTest, AConfigurationChoosingTheSecondInterfaceRunsOnItAfterTheRestart) {
  const auto fixture = server_.home() / "devices.json";
  std::ofstream(fixture) << kTwoInterfaces;
  // Written before the start, because the configuration is read at boot. The stream creates no
  // folders, so ".zx4" must already exist in the home.
  std::ofstream(server_.home() / ".zx4" / "audio-config.json")
      << R"({"version":1,"config":{"sampleRate":48000,"bufferSize":512,"inputDeviceUID":"deskA","outputDeviceUID":"deskA"}})";
  startSupervised({.runEngine = false, .environment = {"ZX4_SIM_DEVICES=" + fixture.string()}});
  // Four inputs belong to Desk A and six to Desk B, so this count tells which interface the engine
  // is on.
  EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/config").body)["inputChannelCount"], 4);

  // The buffer size is not given and stays at the stored 512, while the ids of the request come
  // back as UIDs.
  const auto written = server_.request("PUT", "/api/engine/config?inputDeviceId=41&outputDeviceId=41&sampleRate=44100");
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.body, configured("44100.0", 512, "deskB", "deskB"));
  // Nothing changes before the restart.
  EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/config").body)["inputChannelCount"], 4);
  ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
  expectRestartedBySupervisor();

  const auto config = json::parse(server_.request("GET", "/api/engine/config").body);
  // Rate 44100, six inputs and two outputs together fit only Desk B, so the new process has read
  // the saved configuration.
  EXPECT_EQ(config["running"], true);
  EXPECT_EQ(config["sampleRate"], 44100);
  EXPECT_EQ(config["inputChannelCount"], 6);
  EXPECT_EQ(config["outputChannelCount"], 2);
  // A new socket is needed, as the restart ended the process that any earlier one was connected
  // to. The first message a client gets is the full state, which names the devices by id.
  auto socket = std::make_unique<test::WebSocketTestClient>("127.0.0.1", test::kApiPort);
  ASSERT_TRUE(socket->open("/ws/levels"));
  const auto full = socket->read(std::chrono::seconds(30));
  ASSERT_TRUE(full);
  const auto state = json::parse(*full);
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["inputDeviceId"], 41);
  EXPECT_EQ(state["outputDeviceId"], 41);
  EXPECT_EQ(state["sampleRate"], 44100);
  EXPECT_EQ(state["inputChannelCount"], 6);
}

}  // namespace
}  // namespace zx4
