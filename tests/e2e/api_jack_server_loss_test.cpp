// A JACK 2 server of the test's own killed under the zx4 binary: the
// server killed in the middle of a take, and the restart after a killed
// server with tracks armed, at once or from a process that waits for the
// server to come back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace zx4
