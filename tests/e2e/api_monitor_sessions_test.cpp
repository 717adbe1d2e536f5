// The monitor session routes of the zx4 binary: a new session's bus reaches
// every "/ws/levels" client before the answer, a known session is
// re-attached without a push, and refusals answer their own bodies and
// leave no bus behind. Expiry runs on a clock the sweeper's own suite sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/api_buses_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// Drives the session routes over HTTP against a running server and compares the answers with the
// bus list, the single bus route and the saved file. Most tests begin with startWithLevels, so
// that a levels client is listening before the first session is made. Each push that a step causes
// is taken off that client before a later step is checked for pushing nothing. The capacity test
// checks no pushes and starts the server alone.
class APIMonitorSessionsTest : public APIBusesTest {
 protected:
  // Parsing runs with exceptions off, so a body that is not JSON comes back as a discarded value
  // and the test goes on after the failed expectation.
  json post(const std::string& body, int status) {
    const auto answer = server_.request("POST", "/api/monitor/sessions", body);
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    return json::parse(answer.body, nullptr, false);
  }

  // A file that cannot be opened reads as an empty string.
  std::string savedBuses() const {
    std::ifstream file(server_.home() / ".zx4" / "buses.json");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

TEST_F(APIMonitorSessionsTest, ANewSessionGetsAMutedBrowserCloneOfTheMonitorPushedBeforeTheAnswer) {
  startWithLevels();
  EXPECT_EQ(server_.request("GET", "/api/monitor/sessions").body, R"({"sessions":[],"count":0,"maxSessions":32})");

  const auto answer = server_.request("POST", "/api/monitor/sessions");
  EXPECT_EQ(answer.status, 201);
  const json session = json::parse(answer.body);
  // The ids and the name differ from run to run, so they are read from the answer and put back
  // into the expected text below. That comparison then fixes the key order and the three decimals
  // of idleSeconds.
  const std::string sessionId = session["sessionId"];
  const std::string busId = session["busId"];
  const std::string name = session["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex("[a-z]+-[a-z]+"))) << name;
  EXPECT_EQ(answer.body, R"({"sessionId":")" + sessionId + R"(","busId":")" + busId + R"(","name":")" + name +
                             R"(","clientCount":0,"idleSeconds":0.000,"slot":1})");
  expectListPushed("create");

  const json bus = json::parse(server_.request("GET", "/api/buses/" + busId).body);
  EXPECT_EQ(bus["name"], name);
  EXPECT_EQ(bus["channelCount"], 2);
  EXPECT_EQ(bus["masterMute"], true);
  EXPECT_EQ(bus["protected"], false);
  ASSERT_EQ(bus["consumers"].size(), 1u);
  EXPECT_EQ(bus["consumers"][0]["name"], "Browser");
  EXPECT_EQ(bus["consumers"][0]["enabled"], true);
  EXPECT_EQ(bus["consumers"][0]["config"], (json{{"type", "websocketPcm"}, {"clientId", sessionId}}));
  // The session's bus is in the live list but its name is not written to the bus file.
  EXPECT_EQ(savedBuses().find(name), std::string::npos);

  const json listed = json::parse(server_.request("GET", "/api/monitor/sessions").body);
  EXPECT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["sessions"][0]["sessionId"], sessionId);
  EXPECT_EQ(listed["sessions"][0]["slot"], 1);
}

TEST_F(APIMonitorSessionsTest, AKnownSessionIsReattachedWithoutAPushAndDeletingItsBusEndsIt) {
  startWithLevels();
  const json first = post(R"({"name":"Desk"})", 201);
  levels_.waitForState(isBusList);
  const json booth = post(R"({"name":"Booth"})", 201);
  levels_.waitForState(isBusList);

  // The known id decides and the name sent with it has no effect: the whole object equals the
  // first answer, so the name is still Desk and the slot is unchanged.
  const json again = post(R"({"sessionId":")" + std::string(first["sessionId"]) + R"(","name":"ignored"})", 200);
  EXPECT_EQ(again, first);
  expectOnlyMarkerPushed();

  // Renaming a session's bus renames the session; the list is sorted by name.
  const std::string boothBus = booth["busId"];
  // As Booth the session would sort before Desk; as Stage it comes after it, so the order below
  // also depends on the new name.
  EXPECT_EQ(server_.request("PATCH", "/api/buses/" + boothBus, R"({"name":"Stage"})").status, 200);
  const json listed = json::parse(server_.request("GET", "/api/monitor/sessions").body);
  EXPECT_EQ(listed["sessions"][0]["name"], "Desk");
  EXPECT_EQ(listed["sessions"][1]["name"], "Stage");

  EXPECT_EQ(server_.request("DELETE", "/api/buses/" + std::string(first["busId"])).status, 200);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/monitor/sessions").body)["count"], 1);
  // An id whose session has ended is not revived: the request is answered 201 like a new one,
  // under a different id.
  const json replaced = post(R"({"sessionId":")" + std::string(first["sessionId"]) + R"("})", 201);
  EXPECT_NE(replaced["sessionId"], first["sessionId"]);
}

TEST_F(APIMonitorSessionsTest, RefusedRequestsAnswerTheirOwnBodiesAndLeaveNoBus) {
  startWithLevels();
  // An ordinary bus holds this name, so the cases below show that a session may not take the name
  // of any bus, and that the quote is escaped in the refusal.
  const auto quoted = server_.request("POST", "/api/buses", R"({"name":"Q\"uote"})");
  ASSERT_EQ(quoted.status, 201);
  levels_.waitForState(isBusList);
  // The name of 65 characters is one over the limit of 64. The one of 10,300 is refused with 413
  // for the size of the body, not with the 400 for a long name.
  const std::vector<RouteCase> cases = {
      {"POST", "/api/monitor/sessions", R"({"name":"Monitor"})", 409,
       R"({"error":"Session name already taken: Monitor","name":"Monitor"})"},
      {"POST", "/api/monitor/sessions", R"({"name":"Q\"uote"})", 409,
       R"({"error":"Session name already taken: Q\"uote","name":"Q\"uote"})"},
      {"POST", "/api/monitor/sessions", R"({"name":"a\u0001b"})", 400,
       R"({"error":"A session name may not contain control characters; choose a name of printable characters"})"},
      {"POST", "/api/monitor/sessions", R"({"name":")" + std::string(65, 'x') + R"("})", 400,
       R"({"error":"A session name may have at most 64 characters; choose a shorter name"})"},
      {"POST", "/api/monitor/sessions", "not json", 400, ""},
      {"POST", "/api/monitor/sessions", R"({"name":7})", 400, ""},
      {"POST", "/api/monitor/sessions", "[]", 400, ""},
      {"POST", "/api/monitor/sessions", R"({"name":")" + std::string(10'300, 'x') + R"("})", 413, ""},
  };
  test::expectAnswers(server_, cases);
  // The two buses are Monitor and the quoted one made above.
  EXPECT_EQ(busList()["count"], 2);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/monitor/sessions").body)["count"], 0);
  expectOnlyMarkerPushed();
}

// A folder with a file in it where "buses.json" belongs: not even root can
// rename the saved file over it.
TEST_F(APIMonitorSessionsTest, ASessionWhoseBusCouldNotBeSavedAnswers500AndLeavesNoBus) {
  startWithLevels();
  const auto file = server_.home() / ".zx4" / "buses.json";
  // The regular file has to go first, because create_directory fails where one stands.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  std::ofstream(file / "keep") << "x";

  const auto refused = server_.request("POST", "/api/monitor/sessions", R"({"name":"Desk"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(json::parse(refused.body)["error"].get<std::string>().find("Failed to save buses"), std::string::npos);
  // Only Monitor is left, so the new bus was taken back when the save failed.
  EXPECT_EQ(busList()["count"], 1);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/monitor/sessions").body)["count"], 0);

  // The folder must be gone before the next create, which saves again. The push check comes before
  // that create, since a success pushes the list. Desk is then accepted, so the failed attempt did
  // not keep the name taken.
  std::filesystem::remove_all(file);
  expectOnlyMarkerPushed();
  EXPECT_EQ(post(R"({"name":"Desk"})", 201)["name"], "Desk");
}

TEST_F(APIMonitorSessionsTest, TheThirtyThirdSessionIsRefusedWhileAKnownOneIsStillReattached) {
  ASSERT_TRUE(server_.start());
  json last;
  // Fills all 32 places and keeps the last session for the re-attach below.
  for (int index = 0; index < 32; ++index) last = post("", 201);
  const auto refused = server_.request("POST", "/api/monitor/sessions", "{}");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"Too many monitoring sessions, try again later","maxSessions":32})");
  // 32 session buses and Monitor make 33; the refused request added none.
  EXPECT_EQ(busList()["count"], 33);
  // Re-attaching needs no free place, so it answers 200 even at the limit.
  post(R"({"sessionId":")" + std::string(last["sessionId"]) + R"("})", 200);
  EXPECT_NE(server_.debugLog().find("Monitor session refused: capacity exceeded"), std::string::npos);
}

}  // namespace
}  // namespace zx4
