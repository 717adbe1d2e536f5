// The routes on a bus's sends and consumers of the zx4 binary. Each change
// reaches a "/ws/levels" client as the whole bus list before the answer; a
// refusal, the bus store's included, answers the status its error states
// and changes and pushes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/api_buses_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// The text of send `id` of track 1 with the given members after "trackId".
std::string sendText(const std::string& id, const std::string& values) {
  // The text is matched byte for byte, so `values` has to list its members in the order the server
  // writes them. The closing brace is added here, and `values` must not bring one.
  return R"({"id":")" + id + R"(","trackId":1,)" + values + "}";
}

TEST_F(APIBusesTest, ASendIsAddedChangedAndRemovedWithTheListPushedBeforeEachAnswer) {
  startWithLevels();
  const std::string bus = createBus("Stage");
  // The pan of -4 lies outside the range on purpose: it is taken with 201 and stored as -1.0. The
  // members left out get their defaults, which the expected text spells out.
  const auto added = server_.request("POST", "/api/buses/" + bus + "/sources", R"({"trackId":1,"pan":-4})");
  EXPECT_EQ(added.status, 201);
  const std::string send = json::parse(added.body)["id"];
  EXPECT_EQ(added.body,
            sendText(send, R"("gain":0.0,"pan":-1.0,"mute":false,"solo":false,"enabled":true,"position":"postFader")"));
  expectListPushed("add send");

  // "{ID}" stays in the path and stands for the bus id given to expectAnswers, while the send id
  // is known by now and is joined in directly.
  const std::string path = "/api/buses/{ID}/sources/" + send;
  // The steps build on each other. The first clamps pan 3 to 1.0 and sets gain and mute; the later
  // answers still show gain -6.0 and pan 1.0, so a PATCH leaves alone what it does not name.
  const std::vector<RouteCase> steps = {
      {"PATCH", path, R"({"pan":3,"mute":true,"gain":-6})", 200,
       sendText(send, R"("gain":-6.0,"pan":1.0,"mute":true,"solo":false,"enabled":true,"position":"postFader")")},
      // A change of position alone touches no render slot, and is pushed too.
      {"PATCH", path, R"({"position":"postFader"})", 200,
       sendText(send, R"("gain":-6.0,"pan":1.0,"mute":true,"solo":false,"enabled":true,"position":"postFader")")},
      {"PATCH", path, R"({"enabled":false,"solo":true})", 200,
       sendText(send, R"("gain":-6.0,"pan":1.0,"mute":true,"solo":true,"enabled":false,"position":"postFader")")},
  };
  for (const auto& step : steps) {
    // One step at a time, because each change has to show its own push; the whole table in one
    // call would leave no place to check between two changes.
    expectAnswers({step}, bus);
    expectListPushed(step.body);
  }
  // The last PATCH answer is reused as the expected entry, which ties the listing to the very text
  // the change returned.
  EXPECT_EQ(server_.request("GET", "/api/buses/" + bus + "/sources").body,
            R"({"sources":[)" + steps.back().answer + "]}");
  expectAnswers({{"DELETE", path, "", 200, R"({"success":true})"}}, bus);
  expectListPushed("remove send");
  EXPECT_EQ(server_.request("GET", "/api/buses/" + bus + "/sources").body, R"({"sources":[]})");
}

TEST_F(APIBusesTest, RefusedSendsAnswerTheirOwnStatusAndChangeNothing) {
  startWithLevels();
  const std::string bus = createBus("Stage");
  ASSERT_EQ(server_.request("POST", "/api/buses/" + bus + "/sources", R"({"trackId":1})").status, 201);
  // Takes the push of the send just added off the socket. Left unread, it could pass for a push
  // caused by one of the refusals below.
  levels_.waitForState(isBusList);
  // Index 1 is the new bus, since a fresh home already holds the monitor bus at index 0.
  const std::string send = busList()["buses"][1]["sources"][0]["id"];
  const json before = busList();
  const std::string unknownBus = "/api/buses/" + kUnknownId;
  // The delimiter x is needed: the message holds a closing parenthesis followed by a quote, which
  // would end a plain raw string in the middle of the text.
  const std::string preFader =
      R"x({"error":"position: only \"postFader\" is supported (the engine sums post-fader only)"})x";
  // The bus already has a send for track 1, so adding track 1 again is the 409 case. Track ids 0
  // and 257 sit just outside the range of 1 to 256, and 65536 no longer fits sixteen bits. The
  // other bodies for the bus use track 2, which is free, so the track cannot be the cause of their
  // refusal.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/buses/1234/sources", "", 400, R"({"error":"Invalid bus ID"})"},
      {"POST", "/api/buses/1234/sources", R"({"trackId":2})", 400, R"({"error":"Invalid bus ID"})"},
      {"GET", unknownBus + "/sources", "", 404, R"({"error":"Bus not found"})"},
      {"POST", unknownBus + "/sources", R"({"trackId":2})", 404,
       R"({"error":"Bus not found: )" + kUnknownIdText + "\"}"},
      // The body is read before the store is asked.
      {"POST", unknownBus + "/sources", "not JSON", 400, ""},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":1})", 409,
       R"({"error":"Track 1 already exists in bus Stage"})"},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":0})", 400,
       R"({"error":"Track id must be between 1 and 256: 0"})"},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":257})", 400,
       R"({"error":"Track id must be between 1 and 256: 257"})"},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":65536})", 400, ""},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":2,"position":"preFader"})", 400, preFader},
      {"POST", "/api/buses/{ID}/sources", R"({"trackId":2,"position":"pre"})", 400, ""},
      {"PATCH", "/api/buses/{ID}/sources/1234", "{}", 400, R"({"error":"Invalid IDs"})"},
      {"DELETE", "/api/buses/1234/sources/" + send, "", 400, R"({"error":"Invalid IDs"})"},
      // A missing send is answered before its body is read.
      {"PATCH", "/api/buses/{ID}/sources/" + kUnknownId, "not JSON", 404, R"({"error":"Bus or source not found"})"},
      {"PATCH", "/api/buses/{ID}/sources/" + send, R"({"position":"preFader"})", 400, preFader},
      {"PATCH", "/api/buses/{ID}/sources/" + send, R"({"gain":null})", 400, ""},
      {"DELETE", "/api/buses/{ID}/sources/" + kUnknownId, "", 404,
       R"({"error":"Source )" + kUnknownIdText + " not found in bus {ID}\"}"},
  };
  expectAnswers(cases, bus);
  // The whole list is held against the copy taken before the table, so a half-applied change in
  // another bus or member would show as well.
  EXPECT_EQ(busList(), before);
  expectOnlyMarkerPushed();
}

TEST_F(APIBusesTest, AConsumerIsAddedAndRemovedWithTheListPushedBeforeEachAnswer) {
  startWithLevels();
  const std::string bus = createBus("Stage");
  // Both ids are sent in lower case and expected back in upper case, which shows that ids are
  // normalised when they are read.
  const std::string label = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  const std::string consumer = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  const std::string output =
      R"({"id":"CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC","name":"Out","type":"hwOut","enabled":true,)"
      R"("config":{"type":"hwOut","hwOutputLabelIds":["DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD"],"busChannel":1}})";
  // The request is loose where the answer is strict. An "enabled" that is no boolean counts as
  // true, the label "other" is dropped because it is no UUID, and the settings nested under
  // "hwOut" come back flat beside a "type".
  const std::vector<RouteCase> steps = {
      {"POST", "/api/buses/{ID}/consumers",
       R"({"id":")" + consumer + R"(","name":"Out","type":"hwOut","enabled":"no",)"
       R"("config":{"hwOut":{"hwOutputLabelIds":[")" + label + R"(","other"],"busChannel":1}}})",
       201, output},
      {"DELETE", "/api/buses/{ID}/consumers/" + consumer, "", 200, R"({"success":true})"},
  };
  for (const auto& step : steps) {
    expectAnswers({step}, bus);
    expectListPushed(step.method);
  }
  EXPECT_EQ(server_.request("GET", "/api/buses/" + bus + "/consumers").body, R"({"consumers":[]})");

  // Only the protected bus keeps its browser stream.
  const std::string stream = R"({"name":"Tab","type":"websocketPcm","config":{"clientId":"tab"}})";
  // No id is sent here, so the server chooses one; it is read from the answer because the DELETE
  // below needs it.
  const auto added = server_.request("POST", "/api/buses/" + bus + "/consumers", stream);
  ASSERT_EQ(added.status, 201);
  expectListPushed("add stream");
  const std::string streamId = json::parse(added.body)["id"];
  EXPECT_EQ(server_.request("GET", "/api/buses/" + bus + "/consumers").body, R"({"consumers":[)" + added.body + "]}");
  expectAnswers({{"DELETE", "/api/buses/{ID}/consumers/" + streamId, "", 200, R"({"success":true})"}}, bus);
  expectListPushed("remove stream");
}

TEST_F(APIBusesTest, RefusedConsumersAnswerTheirOwnStatusAndChangeNothing) {
  startWithLevels();
  const std::string bus = createBus("Stage");
  // "{ID}" is a gap that withId fills with a consumer id, not with the bus id as in the paths.
  const std::string output = R"({"id":"{ID}","name":"Out","type":"hwOut","config":{}})";
  // Sixteen consumers fill a bus; the first of them takes a known id.
  for (int count = 1; count <= 16; ++count) {
    // Only the first consumer gets the known id. The other fifteen carry none, as a second use of
    // the same id would be refused as a duplicate.
    const std::string body = count == 1 ? withId(output, kUnknownId) : R"({"name":"Out","type":"hwOut","config":{}})";
    ASSERT_EQ(server_.request("POST", "/api/buses/" + bus + "/consumers", body).status, 201) << count;
  }
  // Sixteen additions push sixteen lists. Waiting for the one with 16 consumers reads past the
  // earlier ones, so none is left over for the marker check at the end. The test for "buses" comes
  // first because other messages on the socket lack that member.
  ASSERT_TRUE(levels_.waitForState([](const json& message) {
    return message.contains("buses") && message["buses"]["buses"][1]["consumers"].size() == 16;
  }));
  const json before = busList();
  const json monitor = before["buses"][0];
  // The browser stream of the monitor bus, the one consumer whose removal is refused because its
  // bus is protected.
  const std::string monitorStream = "/api/buses/" + monitor["id"].get<std::string>() + "/consumers/" +
                                    monitor["consumers"][0]["id"].get<std::string>();
  // The bus is full throughout, which fixes the order of the checks: a bad body still answers 400,
  // and a known id is reported as a duplicate before the limit of 16 is. The type "HWOut" counts
  // as a missing field, so types are case-sensitive. The DELETE of an absent consumer changes the
  // last character of the known id, because that id itself is now in use.
  const std::vector<RouteCase> cases = {
      {"POST", "/api/buses/1234/consumers", output, 400, R"({"error":"Invalid bus ID"})"},
      {"DELETE", "/api/buses/{ID}/consumers/1234", "", 400, R"({"error":"Invalid IDs"})"},
      {"POST", "/api/buses/{ID}/consumers", "[1]", 400, R"({"error":"Invalid JSON"})"},
      {"POST", "/api/buses/{ID}/consumers", "not JSON", 400, ""},
      {"POST", "/api/buses/{ID}/consumers", R"({"type":"hwOut","config":{}})", 400,
       R"({"error":"Missing field: name"})"},
      {"POST", "/api/buses/{ID}/consumers", R"({"name":"Out","type":"HWOut","config":{}})", 400,
       R"({"error":"Missing field: type"})"},
      {"POST", "/api/buses/{ID}/consumers", R"({"name":"Out","type":"hwOut"})", 400,
       R"({"error":"Missing field: config"})"},
      {"POST", "/api/buses/{ID}/consumers", R"({"name":"Out","type":"hwOut","config":{"busChannel":256}})", 400, ""},
      {"POST", "/api/buses/{ID}/consumers", withId(output, kUnknownId), 409,
       R"({"error":"Consumer )" + kUnknownIdText + " already exists in bus Stage\"}"},
      {"POST", "/api/buses/{ID}/consumers", R"({"name":"Out","type":"hwOut","config":{}})", 409,
       R"({"error":"Bus Stage already has 16 consumers"})"},
      {"POST", "/api/buses/" + kUnknownId + "/consumers", R"({"name":"Out","type":"hwOut","config":{}})", 404,
       R"({"error":"Bus not found: )" + kUnknownIdText + "\"}"},
      {"DELETE", "/api/buses/{ID}/consumers/" + kUnknownId.substr(0, 35) + "1", "", 404,
       R"({"error":"Consumer )" + kUnknownIdText.substr(0, 35) + "1 not found in bus {ID}\"}"},
      {"DELETE", monitorStream, "", 409,
       R"({"error":"Cannot remove browser stream from protected bus","busName":"Monitor"})"},
  };
  expectAnswers(cases, bus);
  // One byte over the limit of 1048576. The body is all spaces, so a server that parsed it first
  // would answer 400 instead of 413.
  const auto tooLarge = server_.request("POST", "/api/buses/" + bus + "/consumers", std::string(1'048'577, ' '));
  EXPECT_EQ(tooLarge.status, 413);
  // Parsed on both sides, so spacing inside the answer does not matter here, unlike in the table
  // above.
  EXPECT_EQ(json::parse(tooLarge.body),
            json::parse(R"({"error": "Request body is larger than the limit of 1048576 bytes"})"));
  EXPECT_EQ(busList(), before);
  expectOnlyMarkerPushed();
}

}  // namespace
}  // namespace zx4
