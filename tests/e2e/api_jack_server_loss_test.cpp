// A JACK 2 server of the test's own killed under the zx4 binary: the
// server killed in the middle of a take, what the tracks show until the
// restart, and the restart after a killed server with tracks armed, at once
// or from a process that waits for the server to come back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "api_jack_support.hpp"
#include "server/support/levels_view.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// The server is killed in the middle of two takes started by hand. Every
// file is closed whole. Until the engine runs again no track, no count and
// no levels message says it records: the tracks show armed, waiting for the
// engine, with the take's end as their error, and the stop names the server
// and what brings the engine back. Once the server is back, the restart arms
// the tracks again and they record.
TEST_F(APIJackTest, KillingTheServerMidTakeClosesEveryFileAndShowsNoTrackRecordingUntilTheRestart) {
  test::JackServer jack;
  startSupervisedOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_NO_FATAL_FAILURE(recordTwoTakesByHand());
  test::WebSocketTestClient watching("127.0.0.1", test::kApiPort);
  ASSERT_TRUE(watching.open("/ws/levels"));
  const auto fullState = watching.read(std::chrono::seconds(30));  // pushes follow it
  ASSERT_TRUE(fullState && json::parse(*fullState).value("running", false));

  jack.kill();
  // What a page that was open sees, up to the stop's own message.
  json stop;
  json activity;
  std::map<int, int> pushedStates;  // by track, the last state its updates pushed
  while (stop.is_null()) {
    const auto text = watching.read(std::chrono::seconds(30));
    if (!text) break;
    const auto message = json::parse(*text, nullptr, false);
    if (!message.is_object()) continue;
    if (message.contains("activity")) activity = message["activity"];
    if (message.value("event", "") == "track_updated" && message.contains("trackState")) {
      pushedStates[message["trackId"].get<int>()] = message["trackState"].get<int>();
    }
    if (message.value("stopReason", "") == "deviceLost") stop = message;
  }
  ASSERT_FALSE(stop.is_null()) << server_.debugLog();
  const std::string detail = "JACK server \"" + jack.name() +
                             "\" stopped: restart ZX4 (POST /api/engine/restart) and the engine starts on it once "
                             "it runs again; the tracks that were armed or recording are armed again.";
  EXPECT_EQ(stop["stopDetail"], detail) << stop.dump();
  EXPECT_EQ(activity["tracks"]["described"], "0 idle \u00b7 2 armed \u00b7 0 rec") << activity.dump();
  EXPECT_EQ(pushedStates, (std::map<int, int>{{1, 1}, {2, 1}}));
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
  }
  auto listed = json::parse(server_.request("GET", "/api/tracks").body);
  ASSERT_EQ(listed["tracks"].size(), 2u) << listed.dump();
  for (const auto& track : listed["tracks"]) {
    EXPECT_EQ(track["trackState"], 1) << track.dump();
    EXPECT_EQ(track["recordingError"], "The audio device was lost") << track.dump();
  }
  const auto view = test::levelsView("127.0.0.1", test::kApiPort);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->activity(), "0 idle \u00b7 2 armed \u00b7 0 rec");
  EXPECT_FALSE(view->anyTrackRecording()) << view->levels.dump();
  EXPECT_EQ(engine()["stopDetail"], detail);
  const auto readiness = json::parse(server_.request("GET", "/api/engine/restart").body);
  EXPECT_EQ(readiness["recordingTracks"], 0) << readiness.dump();
  EXPECT_EQ(readiness["armedTracks"], 2) << readiness.dump();

  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); }));
  restartUntilRearmed();
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    const auto shown = json::parse(server_.request("GET", track).body);
    EXPECT_EQ(shown["trackState"], 1) << shown.dump();
    EXPECT_FALSE(shown.contains("recordingError")) << shown.dump();
    ASSERT_EQ(server_.request("PATCH", std::string(track) + "?trackState=3").status, 200);
  }
  EXPECT_TRUE(waitUntil([&] {
    const auto files = recordedFiles();
    return files.size() == 4 && std::all_of(files.begin(), files.end(), [](const auto& file) {
             return std::filesystem::file_size(file) > 100000;
           });
  })) << server_.debugLog();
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
  // The tracks are armed once the process has run its re-arm, just after its engine runs.
  ASSERT_TRUE(waitUntil([&] {
    return json::parse(server_.request("GET", "/api/engine/boot-arm").body)["outcome"] == "rearmed";
  })) << server_.debugLog();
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

// The operator follows the stop's detail twice: a restart at once, whose
// process waits for the server, and another as the server comes back, while
// that process starts on it. Whichever process's engine runs first arms the
// tracks that were armed when the server was lost: the waiting process once
// its engine runs (the second restart is then refused, the tracks being
// armed), or, when the second restart was accepted first, the process after
// it.
TEST_F(APIJackTest, ARestartWhileTheServerIsGoneAndAnotherAsItReturnsLeaveTheTracksArmed) {
  test::JackServer jack;
  startSupervisedOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  tracksOnInputs(2);
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    ASSERT_EQ(server_.request("PATCH", std::string(track) + "?trackState=1").status, 200);
  }
  jack.kill();
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
  ASSERT_TRUE(server_.awaitRestartBySupervisor()) << server_.process().output();
  const auto waiting = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(waiting["outcome"], "leftIdleEngineStopped") << waiting.dump();
  EXPECT_EQ(waiting["previouslyArmed"], 2) << waiting.dump();

  ASSERT_TRUE(jack.restart()) << jack.log();
  // Listed: the waiting process is starting its engine on the server.
  ASSERT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); }));
  restartAsItStartsAndExpectTwoTracksArmed();
}

// The audio side and zx4 die together (a power cut, a crash): the process
// the supervisor starts waits for the server, a restart is accepted while it
// waits, and another as soon as the next process starts its engine on the
// returning server. The tracks armed when the audio last ran are armed by
// the first process whose engine runs.
TEST_F(APIJackTest, TracksArmedWhenServerAndProcessDiedAreArmedByTheFirstProcessThatRuns) {
  test::JackServer jack;
  startSupervisedOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_EQ(server_.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 200);
  tracksOnInputs(2);
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    ASSERT_EQ(server_.request("PATCH", std::string(track) + "?trackState=1").status, 200);
  }
  const pid_t zx4 = supervisedProcess();
  ASSERT_GT(zx4, 0);
  // zx4 first, so that it dies before it can hear of the server's loss.
  ::kill(zx4, SIGKILL);
  jack.kill();
  ASSERT_TRUE(waitUntil([&] { return server_.process().output().find("SIGKILL") != std::string::npos; }))
      << server_.process().output();
  ASSERT_TRUE(server_.process().waitUntilListening(test::kApiPort)) << server_.process().output();
  const auto waiting = json::parse(server_.request("GET", "/api/engine/boot-arm").body);
  EXPECT_EQ(waiting["outcome"], "leftIdleEngineStopped") << waiting.dump();
  ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
  ASSERT_TRUE(server_.awaitRestartBySupervisor()) << server_.process().output();

  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engine()["starting"] == true || engineRunning(); })) << server_.debugLog();
  restartAsItStartsAndExpectTwoTracksArmed();
}

}  // namespace
}  // namespace zx4
