// The zx4 binary whose engine's JACK client runs no cycle of ZX4's (a
// preloaded library hands the server an idle process callback in its place,
// as when the server triggers a slot nobody waits on). The engine opens its
// client again; a take under way meanwhile is closed and its track armed
// again. A client that never runs stops the engine with the reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

class APIJackFirstCycleTest : public APIJackPreloadTest {
 protected:
  // zx4 waiting for the server, whose first `idle` clients of the engine
  // run no cycle; track 1 is asked to record meanwhile, so that its take
  // begins with the engine's start.
  void startWithIdleClients(test::JackServer& jack, int idle) {
    ASSERT_TRUE(jack.ready()) << jack.log();
    jack.stop();
    const std::string uid = "jack:" + jack.name();
    writeAudioConfig({uid, uid});
    startNamed({"ZX4_JACK_SERVER=" + jack.name(), "LD_PRELOAD=" ZX4_IDLE_JACK_CLIENTS,
                "IDLE_JACK_CLIENTS=" + std::to_string(idle)});
    createTracks(1);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
    ASSERT_TRUE(jack.restart()) << jack.log();
  }

  std::size_t reopenings() {
    const std::string log = server_.debugLog();
    const std::string notice = "ran no cycle; opening it again";
    std::size_t count = 0;
    for (auto at = log.find(notice); at != std::string::npos; at = log.find(notice, at + 1)) ++count;
    return count;
  }
  json track() { return json::parse(server_.request("GET", "/api/tracks/1").body); }
  long long cycles() {
    return json::parse(server_.request("GET", "/api/engine/diagnostics").body)["callback"]["count"].get<long long>();
  }
  int recordingRecorders() {
    return json::parse(server_.request("GET", "/api/recording/stats").body).value("recordingRecorders", 0);
  }
};

TEST_F(APIJackFirstCycleTest, AClientThatRunsNoCycleIsOpenedAgainAndItsTakeClosedWithItsTrackArmed) {
  test::JackServer jack;
  startWithIdleClients(jack, 1);
  ASSERT_TRUE(waitUntil([&] { return reopenings() == 1; })) << server_.debugLog();
  ASSERT_TRUE(waitUntil([&] { return cycles() > 0; })) << server_.debugLog();
  EXPECT_TRUE(engineRunning());
  const json shown = track();
  EXPECT_EQ(shown["trackState"], 1) << shown;
  EXPECT_NE(shown.value("recordingError", "").find("ran none of ZX4's cycles"), std::string::npos) << shown;
  EXPECT_EQ(recordingRecorders(), 0);
  EXPECT_EQ(reopenings(), 1u);
}

TEST_F(APIJackFirstCycleTest, AClientThatNeverRunsStopsTheEngineWithTheReason) {
  test::JackServer jack;
  startWithIdleClients(jack, 1000);
  ASSERT_TRUE(waitUntil([&] {
    return engine().value("stopDetail", "").find("ran no cycle in 3 starts") != std::string::npos;
  })) << server_.debugLog();
  const json stopped = engine();
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["stopReason"], "deviceLost") << stopped;
  EXPECT_EQ(reopenings(), 2u);
  EXPECT_EQ(recordingRecorders(), 0);
  EXPECT_EQ(track()["trackState"], 1);
}

}  // namespace
}  // namespace zx4
