// The routes on whole buses of the zx4 binary: list, one bus, create,
// change, delete, reload and the file's path. Each change reaches a
// "/ws/levels" client as the whole bus list before the answer; a refusal
// answers the status its error states and changes and pushes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/api_buses_support.hpp"
#include "support/lower_case.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// The monitor bus every start guarantees, with its browser stream.
std::string monitorText(const json& monitor) {
  // Only the two ids differ from one start to the next, so they are taken from the parsed answer
  // and all else is fixed text. Dumping the parsed object would not do, since nlohmann::json sorts
  // its keys and the order of members would go unchecked.
  return R"({"id":")" + monitor["id"].get<std::string>() +
         R"(","name":"Monitor","channelCount":2,"masterGain":0.0,"masterMute":false,"protected":true,)"
         R"("sources":[],"consumers":[{"id":")" +
         monitor["consumers"][0]["id"].get<std::string>() +
         R"(","name":"Browser","type":"websocketPcm","enabled":true,)"
         R"("config":{"type":"websocketPcm","clientId":""}}],"color":"#7db46c","slot":0})";
}

TEST_F(APIBusesTest, AFreshHomeListsTheMonitorBusAndWhereTheFileLies) {
  ASSERT_TRUE(server_.start());
  const auto list = server_.request("GET", "/api/buses");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  // The ids come from the same answer that is checked next; what the comparison proves is the
  // layout and the fixed values around them.
  const json monitor = json::parse(list.body)["buses"][0];
  EXPECT_EQ(list.body, R"({"buses":[)" + monitorText(monitor) + R"(],"count":1})");

  // "storage" and "reload" are routes of their own, never taken for a bus id.
  const auto storage = server_.request("GET", "/api/buses/storage");
  EXPECT_EQ(storage.status, 200);
  EXPECT_EQ(storage.body, R"({"path":")" + (server_.home() / ".zx4" / "buses.json").string() + R"("})");
  const auto reload = server_.request("POST", "/api/buses/reload");
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(reload.body, R"({"success":true,"count":1})");

  const std::string id = monitor["id"];
  // A lower-case id finds the same bus, and the answer keeps the stored spelling instead of
  // echoing the one asked for.
  for (const std::string& spelling : {id, test::toLower(id)}) {
    const auto one = server_.request("GET", "/api/buses/" + spelling);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.body, monitorText(monitor));
  }
}

TEST_F(APIBusesTest, ABusIsCreatedChangedAndDeletedWithTheListPushedBeforeEachAnswer) {
  startWithLevels();
  // Posted directly and not through createBus, because the status and the full text of the answer
  // are under test. The new bus has no "color" member until one is set, and it takes slot 1 since
  // the monitor bus holds slot 0.
  const auto created = server_.request("POST", "/api/buses", R"({"name":"Stage"})");
  EXPECT_EQ(created.status, 201);
  const std::string id = json::parse(created.body)["id"];
  EXPECT_EQ(created.body, R"({"id":")" + id +
                              R"(","name":"Stage","channelCount":2,"masterGain":0.0,"masterMute":false,)"
                              R"("protected":false,"sources":[],"consumers":[],"slot":1})");
  expectListPushed("create");

  // Stops right after "channelCount", so each step below supplies the count and the rest of its
  // own answer.
  const std::string stage = R"({"id":"{ID}","name":"Stage","channelCount":)";
  // Each step starts from the state the one before it left. The first finds the bus by a
  // lower-case id and sends a colour with a quote in it, which must come back escaped. The third
  // removes the colour with null, and sends the bus its own name, which is no clash.
  const std::vector<RouteCase> steps = {
      {"PATCH", "/api/buses/" + test::toLower(id), R"({"masterMute":true,"color":"#a\"b","masterGain":-6})", 200,
       stage + R"(2,"masterGain":-6.0,"masterMute":true,"protected":false,"sources":[],"consumers":[],)"
               R"("color":"#a\"b","slot":1})"},
      // An empty change saves the bus as it is and pushes the list again.
      {"PATCH", "/api/buses/{ID}", "{}", 200,
       stage + R"(2,"masterGain":-6.0,"masterMute":true,"protected":false,"sources":[],"consumers":[],)"
               R"("color":"#a\"b","slot":1})"},
      {"PATCH", "/api/buses/{ID}", R"({"color":null,"channelCount":1,"name":"Stage"})", 200,
       stage + R"(1,"masterGain":-6.0,"masterMute":true,"protected":false,"sources":[],"consumers":[],"slot":1})"},
      {"DELETE", "/api/buses/{ID}", "", 200, R"({"success":true})"},
  };
  for (const auto& step : steps) {
    expectAnswers({step}, id);
    expectListPushed(step.method + " " + step.body);
  }
  EXPECT_EQ(server_.request("GET", "/api/buses/" + id).body, R"({"error":"Bus not found"})");
  // The one left is the monitor bus.
  EXPECT_EQ(busList()["count"], 1);
}

TEST_F(APIBusesTest, RefusalsAnswerTheirOwnStatusAndChangeNothing) {
  startWithLevels();
  const json before = busList();
  const std::string tooLarge(1'048'577, ' ');
  // "{ID}" is the monitor bus here, so the 409 answers come from its protection: the name "Stage"
  // is free and would suit an ordinary bus. A channelCount of 256 is one more than eight bits
  // hold, and 1e39 is beyond the largest float, about 3.4e38.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/buses/1234", "", 400, R"({"error":"Invalid bus ID"})"},
      {"PATCH", "/api/buses/not-a-uuid", "{}", 400, R"({"error":"Invalid bus ID"})"},
      {"DELETE", "/api/buses/1234", "", 400, R"({"error":"Invalid bus ID"})"},
      // A missing bus is answered before its body is read.
      {"PATCH", "/api/buses/" + kUnknownId, "not JSON", 404, R"({"error":"Bus not found"})"},
      {"DELETE", "/api/buses/" + kUnknownId, "", 404, R"({"error":"Bus not found: )" + kUnknownIdText + "\"}"},
      {"POST", "/api/buses", R"({"name":"Monitor"})", 409, R"({"error":"Bus name already exists: Monitor"})"},
      {"POST", "/api/buses", R"({"channelCount":2})", 400, ""},
      {"POST", "/api/buses", R"({"name":"Stage","channelCount":256})", 400, ""},
      {"POST", "/api/buses", "[]", 400, ""},
      {"PATCH", "/api/buses/{ID}", R"({"name":null})", 400, ""},
      {"PATCH", "/api/buses/{ID}", R"({"masterGain":1e39})", 400, ""},
      {"PATCH", "/api/buses/{ID}", R"({"name":"Stage"})", 409,
       R"({"error":"Cannot rename protected bus","busName":"Monitor"})"},
      {"PATCH", "/api/buses/{ID}", R"({"protected":false})", 409,
       R"({"error":"Cannot unprotect protected bus: Monitor"})"},
      {"DELETE", "/api/buses/{ID}", "", 409, R"({"error":"Cannot delete protected bus","busName":"Monitor"})"},
  };
  expectAnswers(cases, busId("Monitor"));

  // A body over the cap is the bus routes' 413, in the generic error form.
  for (const std::string& target : {std::string("/api/buses"), "/api/buses/" + busId("Monitor")}) {
    // The collection takes the body by POST and a single bus by PATCH, so the method follows from
    // the target; both must stop at the same limit.
    const auto answer = server_.request(target == "/api/buses" ? "POST" : "PATCH", target, tooLarge);
    EXPECT_EQ(answer.status, 413) << target;
    EXPECT_EQ(json::parse(answer.body),
              json::parse(R"({"error": "Request body is larger than the limit of 1048576 bytes"})"));
  }
  // The name "Stage" was used in several refused bodies, so a bus left behind by any of them would
  // show up here.
  EXPECT_EQ(busList(), before);
  expectOnlyMarkerPushed();
}

TEST_F(APIBusesTest, AReloadReadsTheEditedFileAndMakesTheMonitorBusAgain) {
  startWithLevels();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the reload reads it. A named stream could still hold the text in its buffer. The file
  // has no monitor bus on purpose.
  std::ofstream(server_.home() / ".zx4" / "buses.json")
      << R"({"version":3,"buses":[{"id":"11111111-2222-4333-8444-555555555555","name":"Edited",)"
         R"("channelCount":1,"sources":[],"masterGain":-3,"masterMute":false,"consumers":[],"protected":false}]})";
  const auto answer = server_.request("POST", "/api/buses/reload");
  EXPECT_EQ(answer.status, 200);
  // One bus from the file and the monitor bus made anew give the count of 2.
  EXPECT_EQ(answer.body, R"({"success":true,"count":2})");
  expectListPushed("reload");

  // The bus from the file comes first and the monitor bus is added behind it, the reverse of a
  // fresh home, where the monitor bus is at index 0.
  const json buses = busList()["buses"];
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0]["name"], "Edited");
  EXPECT_EQ(buses[0]["masterGain"], -3.0);
  EXPECT_EQ(buses[1]["name"], "Monitor");
  EXPECT_EQ(buses[1]["protected"], true);
  // Has to stop the test on failure, because the next line indexes the first consumer.
  ASSERT_EQ(buses[1]["consumers"].size(), 1u);
  EXPECT_EQ(buses[1]["consumers"][0]["type"], "websocketPcm");
}

TEST_F(APIBusesTest, AFailedReloadLeavesTheListAsItWasAndPushesNothing) {
  startWithLevels();
  const json before = busList();
  const auto file = server_.home() / ".zx4" / "buses.json";
  // Opening the stream empties the file first, so a lone brace is all that remains: JSON that ends
  // too early.
  std::ofstream(file) << "{";
  const auto answer = server_.request("POST", "/api/buses/reload");
  EXPECT_EQ(answer.status, 500);
  // rfind with position 0 matches only at the very start, so this tests a prefix. The rest of the
  // message, the reader's own words, is left open.
  EXPECT_EQ(answer.body.rfind(R"({"error":"IO error: Failed to load buses: )", 0), 0u) << answer.body;
  EXPECT_EQ(busList(), before);
  // The file that could not be read is kept aside, never overwritten.
  bool keptAside = false;
  // The name of the kept file goes on after this prefix in a way the test does not fix, so the
  // folder is searched instead of asking for one path.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    keptAside = keptAside || entry.path().filename().string().rfind("buses.json.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(keptAside);
  expectOnlyMarkerPushed();
}

}  // namespace
}  // namespace zx4
