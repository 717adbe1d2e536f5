// The zx4 binary whose engine's JACK client a running server refuses (a
// preloaded library refuses it while a file of the test's exists). The
// start is tried again on its own: the engine starts on the server once the
// server accepts its client, or once the server has stopped and come back,
// and arms the tracks armed at the last stop as the boot would have.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

class APIJackRefusedStartTest : public APIJackPreloadTest {
 protected:
  // A process on the server whose engine's client the server refuses.
  void startRefused(const test::JackServer& jack) {
    std::ofstream(refusal()) << "refuse";
    startNamed({"ZX4_JACK_SERVER=" + jack.name(), "LD_PRELOAD=" ZX4_REFUSED_JACK_CLIENTS,
                "REFUSED_JACK_CLIENTS=" + refusal().string()});
  }
  std::filesystem::path refusal() const { return server_.home() / "refuse-zx4"; }
  std::string stopDetail() { return engine().value("stopDetail", std::string()); }
};

TEST_F(APIJackRefusedStartTest, AStartTheServerRefusedIsTriedAgainUntilTheEngineRuns) {
  test::JackServer jack;
  startOnJack(jack);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_EQ(server_.request("PUT", "/api/settings/auto-arm", R"({"autoArmOnBoot":true})").status, 200);
  tracksOnInputs(2);
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    ASSERT_EQ(server_.request("PATCH", std::string(track) + "?trackState=1").status, 200);
  }

  for (const bool serverComesBack : {false, true}) {
    SCOPED_TRACE(serverComesBack ? "the server stops and comes back" : "the server accepts the client");
    server_.stop();
    startRefused(jack);
    ASSERT_TRUE(waitUntil([&] { return stopDetail().find("did not accept") != std::string::npos; }))
        << server_.debugLog();
    // What was seen, in words: no status number beside the server's name.
    std::string detail = stopDetail();
    detail.erase(detail.find(jack.name()), jack.name().size());
    EXPECT_FALSE(std::regex_search(detail, std::regex("[0-9]{3,}"))) << stopDetail();
    EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/boot-arm").body)["outcome"], "leftIdleEngineStopped");

    if (serverComesBack) {
      jack.stop();
      ASSERT_TRUE(waitUntil([&] { return !jackDevice(jack).has_value(); }));
      std::filesystem::remove(refusal());
      ASSERT_TRUE(jack.restart()) << jack.log();
    } else {
      std::filesystem::remove(refusal());
    }
    expectTwoTracksRearmed();
  }
}

}  // namespace
}  // namespace zx4
