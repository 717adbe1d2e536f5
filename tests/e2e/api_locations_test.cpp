// The location routes of the zx4 binary: the registry (tree, flat list, one
// location, create, update, delete, reload, storage), which pushes nothing
// to live clients, and the location convention, whose adopted pattern
// reaches every "/ws/levels" client before the answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/lower_case.hpp"
#include "support/route_cases.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::RouteCase;

// A POST body for `name`, padded with blanks to exactly `size` bytes.
std::string paddedLocationBody(const std::string& name, std::size_t size) {
  // Blanks after the closing brace are legal JSON, so the padding changes the size and nothing
  // else. `size` must not be below the unpadded length, or the subtraction wraps and append
  // throws. For "X" the body is 23 bytes, so 10,241 bytes take 10,218 blanks.
  std::string body = R"({"name":")" + name + R"(","code":"p"})";
  body.append(size - body.size(), ' ');
  return body;
}

// Writes a location as the routes answer it, with the keys in their fixed order. Name and code go
// in unescaped, so a caller with quotes or backslashes passes them already escaped. An empty
// `parent` stands for a root and becomes null.
std::string locationText(const std::string& id, const std::string& name, const std::string& code,
                         const std::string& parent, int sortOrder) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","code":")" + code + R"(","parentId":)" +
         (parent.empty() ? "null" : "\"" + parent + "\"") + R"(,"sortOrder":)" + std::to_string(sortOrder) + "}";
}

// A tree node: the location text with its children.
std::string nodeText(std::string location, const std::string& children) {
  // Drops the closing brace to reopen the object, so `location` must end in one. A text ending in
  // "sortOrder":2} becomes "sortOrder":2,"children":[]} when `children` is empty. Several children
  // are passed as one text, joined with commas.
  location.pop_back();
  return location + R"(,"children":[)" + children + "]}";
}

// Helpers shared by the location tests: some go through the routes, others read or write the
// registry file behind the server's back. A test that checks pushes begins with startWithLevels,
// so that the client listens before the first change. expectOnlyMarkerPushed changes the
// convention itself and therefore belongs at the end of a test.
class APILocationsTest : public test::APIServerTest {
 protected:
  void startWithLevels() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(levels_.open());
  }

  std::filesystem::path registryFile() const { return server_.home() / ".zx4" / "locations.json"; }

  // A file that cannot be opened gives an empty text, on which json::parse would then throw.
  std::string fileText() const {
    std::ifstream file(registryFile());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Replaces the whole registry file; `locations` is the text of the objects, joined with commas.
  // The stream is a temporary that closes at the end of the statement, so the text is on file
  // before the caller asks for a reload.
  void writeFile(const std::string& convention, const std::string& locations) {
    std::ofstream(registryFile()) << R"({"version":1,"convention":")" + convention + R"(","locations":[)" + locations +
                                         "]}";
  }

  // Returns the new id for use in later requests. The status is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value; an answer without an id gives an empty
  // string.
  std::string create(const std::string& body) {
    const auto answer = server_.request("POST", "/api/locations", body);
    EXPECT_EQ(answer.status, 201) << body << " " << answer.body;
    return json::parse(answer.body).value("id", "");
  }

  std::string flatList() { return server_.request("GET", "/api/locations?flat=true").body; }

  // Without a pattern in the query the route answers the convention in force.
  std::string conventionInForce() {
    return json::parse(server_.request("GET", "/api/locations/convention").body)["pattern"];
  }

  // The next convention pushed is `pattern`.
  void expectConventionPushed(const std::string& pattern) {
    const auto pushed =
        levels_.waitForState([](const json& message) { return message.contains("locationConvention"); });
    // The assertion must come before the dereference below, since no message may have arrived.
    ASSERT_TRUE(pushed) << pattern;
    // The whole message is compared, so a push that carried anything besides the convention would
    // fail.
    EXPECT_EQ(*pushed, (json{{"type", "state"}, {"locationConvention", pattern}}));
  }

  // A convention change always pushes: once it arrives, everything pushed
  // before it has arrived too. Fails when any other location state came
  // first.
  void expectOnlyMarkerPushed() {
    // No test here adopts this pattern on its own, so a push with it can only come from the
    // request below. That request must be answered 200, so no track may be armed when this is
    // called.
    const std::string marker = "{location}~{sublocation}";
    ASSERT_EQ(server_.request("PUT", "/api/locations/convention", R"({"pattern":")" + marker + "\"}").status, 200);
    // A message with "locations" counts as well: the registry is not supposed to push, and this is
    // how a test would notice that it did.
    const auto isLocationState = [](const json& message) {
      return message.contains("locationConvention") || message.contains("locations");
    };
    const auto isMarker = [&](const json& message) { return message.value("locationConvention", "") == marker; };
    test::expectOnlyMarkerPushed(levels_, isLocationState, isMarker);
  }

  // As a member of the derived class, the client is destroyed before the server_ it is connected
  // to.
  test::LevelsClient levels_;
};

TEST_F(APILocationsTest, TheRegistryIsBuiltReadAndDeletedWithoutPushingAnything) {
  startWithLevels();
  test::expectAnswers(server_,
                      {{"GET", "/api/locations", "", 200, "[]"}, {"GET", "/api/locations?flat=true", "", 200, "[]"}});

  // Studio comes first but has order 2, and Hall without an order gets 0, so the expected lists
  // differ from the order of creation. Hall's color is accepted and does not show in the answers.
  const std::string studio = create(R"({"name":"Studio","code":"S","sortOrder":2})");
  const std::string hall = create(R"({"name":"Hall","code":"H","color":"red"})");
  // The parent is given in lower case and must be answered in its stored form. Quotes and a
  // backslash in name and code check the escaping, and a null order on creation becomes 0.
  const std::string booth =
      create(R"({"name":"Bo\"oth\\","code":"B\"x","parentId":")" + test::toLower(studio) + R"(","sortOrder":null})");
  const std::string studioText = locationText(studio, "Studio", "S", "", 2);
  const std::string hallText = locationText(hall, "Hall", "H", "", 0);
  const std::string boothText = locationText(booth, R"(Bo\"oth\\)", R"(B\"x)", studio, 0);
  // Roots stand by sort order, Hall (0) before Studio (2), with Booth nested below Studio.
  const std::string tree = "[" + nodeText(hallText, "") + "," + nodeText(studioText, nodeText(boothText, "")) + "]";
  // The flat list sorts by order alone and ignores the nesting: Booth with 0 stands before its own
  // parent Studio with 2.
  const std::string flat = "[" + hallText + "," + boothText + "," + studioText + "]";

  // The cases run in order and change the registry as they go. Only the exact word "true" asks for
  // the flat list or a cascade: "TRUE", "1" and "yes" do not, and of a repeated key the last one
  // counts. The cascade takes Booth away with Studio, which leaves Hall alone with its new order
  // of -3.
  const std::vector<RouteCase> reads = {
      {"GET", "/api/locations", "", 200, tree},
      {"GET", "/api/locations?flat=TRUE", "", 200, tree},
      {"GET", "/api/locations?flat=1", "", 200, tree},
      {"GET", "/api/locations?flat=false&flat=true", "", 200, flat},
      {"GET", "/api/locations/" + test::toLower(studio), "", 200, studioText},
      // Absent and null parent and order keep the stored ones.
      {"PUT", "/api/locations/" + studio, R"({"name":"Studio A","code":"SA","parentId":null})", 200,
       locationText(studio, "Studio A", "SA", "", 2)},
      {"PUT", "/api/locations/" + hall, R"({"name":"Hall","code":"H","sortOrder":-3})", 200,
       locationText(hall, "Hall", "H", "", -3)},
      {"DELETE", "/api/locations/" + studio, "", 409,
       R"({"error":"Cannot delete location with children: )" + studio + "\"}"},
      {"DELETE", "/api/locations/" + studio + "?cascade=yes", "", 409,
       R"({"error":"Cannot delete location with children: )" + studio + "\"}"},
      {"DELETE", "/api/locations/" + test::toLower(studio) + "?cascade=true", "", 200,
       R"({"status":"deleted","id":")" + studio + "\"}"},
      {"GET", "/api/locations?flat=true", "", 200, "[" + locationText(hall, "Hall", "H", "", -3) + "]"},
      {"GET", "/api/locations/storage", "", 200, R"({"path":")" + registryFile().string() + R"(","count":1})"},
  };
  test::expectAnswers(server_, reads);
  // The file must agree with the count of 1 that the storage route just answered.
  EXPECT_EQ(json::parse(fileText())["locations"].size(), 1u);

  const std::string log = server_.debugLog();
  // The ids are looked for in their stored form, although the cascading delete was sent in lower
  // case.
  for (const std::string& record :
       {"[info] [ZX4AudioEngine] Created location id=" + studio + " name=Studio\n",
        "[info] [ZX4AudioEngine] Updated location id=" + studio + " name=Studio A\n",
        "[warning] [ZX4AudioEngine] Location deletion failed error=Cannot delete location with children: " + studio,
        "[info] [ZX4AudioEngine] Deleted location id=" + studio + " cascade=true\n"}) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
  expectOnlyMarkerPushed();
}

TEST_F(APILocationsTest, ATreeDeeperThanAnyWriterNestingIsAnsweredWholeAndDeletedInOneCascade) {
  ASSERT_TRUE(server_.start());
  constexpr int kDepth = 40;
  // Each location is created below the one before it, so chain[n] is the id expected at depth n.
  std::vector<std::string> chain{create(R"({"name":"L0","code":"c"})")};
  for (int level = 1; level < kDepth; ++level) {
    chain.push_back(
        create(R"({"name":"L)" + std::to_string(level) + R"(","code":"c","parentId":")" + chain.back() + "\"}"));
  }
  const auto answer = server_.request("GET", "/api/locations");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // With exceptions turned off a broken body gives a discarded value instead of a throw. The
  // is_array check then fails and prints the start of the answer.
  json node = json::parse(answer.body, nullptr, false);
  ASSERT_TRUE(node.is_array()) << answer.body.substr(0, 200);
  int depth = 0;
  // Goes down while a level holds exactly one node. The deepest node has an empty child list,
  // which ends the walk; a tree cut short ends it early and shows up in the depth compared below.
  while (node.size() == 1) {
    EXPECT_EQ(node[0]["id"], chain[static_cast<std::size_t>(depth)]);
    ++depth;
    // The children are copied out before `node` is overwritten, because they live inside it.
    node = json(node[0]["children"]);
  }
  EXPECT_EQ(depth, kDepth);

  // One delete of the root must remove all 40 levels, which the empty flat list confirms.
  test::expectAnswers(server_, {{"DELETE", "/api/locations/" + chain[0] + "?cascade=true", "", 200,
                                 R"({"status":"deleted","id":")" + chain[0] + "\"}"},
                                {"GET", "/api/locations?flat=true", "", 200, "[]"}});
}

// No levels client is opened here: this test compares statuses, the flat list and the log, not
// pushes.
TEST_F(APILocationsTest, RefusalsAnswerTheirOwnStatusAndChangeNothing) {
  ASSERT_TRUE(server_.start());
  const std::string studio = create(R"({"name":"Studio","code":"S"})");
  // Booth lies below Studio, which gives the table a path to clash with (Studio/Booth) and a child
  // that Studio may not be moved under.
  const std::string booth = create(R"({"name":"Booth","code":"B","parentId":")" + studio + "\"}");
  const std::string before = flatList();
  const std::string invalidId = R"({"error":"Invalid location ID"})";
  const std::string invalidBody = R"({"error":"Invalid request body"})";
  // An unknown id with one character added is malformed and answers 400, not 404. Likewise a
  // parent that is no id at all makes the body invalid, while a well-formed one that is not
  // registered gets an error that names it. Clashes are judged by the path of names, so another
  // code does not help a second Studio.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/locations/not-a-uuid", "", 400, invalidId},
      {"GET", "/api/locations/" + test::kUnknownId, "", 404, R"({"error":"Location not found"})"},
      // The id is looked at before the body, the body before the lookup.
      {"PUT", "/api/locations/1234", paddedLocationBody("X", 10'241), 400, invalidId, test::kChunked},
      {"PUT", "/api/locations/1234", paddedLocationBody("X", 10'241), 400, invalidId},
      {"DELETE", "/api/locations/" + test::kUnknownId + "0", "", 400, invalidId},
      {"PUT", "/api/locations/" + test::kUnknownId, "not JSON", 400, invalidBody},
      {"PUT", "/api/locations/" + test::kUnknownId, R"({"name":"X","code":"x"})", 404,
       R"({"error":"Location not found"})"},
      {"DELETE", "/api/locations/" + test::kUnknownId, "", 404,
       R"({"error":"Location not found: )" + test::kUnknownIdText + "\"}"},
      {"POST", "/api/locations", "", 400, invalidBody},
      {"POST", "/api/locations", "[]", 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X"})", 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X","code":null})", 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X","code":"x","sortOrder":"3"})", 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X","code":"x","sortOrder":1.5})", 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X","code":"x","parentId":"Studio"})", 400, invalidBody},
      {"POST", "/api/locations", paddedLocationBody("X", 10'241), 400, invalidBody, test::kChunked},
      {"PUT", "/api/locations/" + studio, paddedLocationBody("X", 10'241), 400, invalidBody, test::kChunked},
      {"POST", "/api/locations", paddedLocationBody("X", 10'241), 400, invalidBody},
      {"PUT", "/api/locations/" + studio, paddedLocationBody("X", 10'241), 400, invalidBody},
      {"POST", "/api/locations", R"({"name":"X","code":"x","parentId":")" + test::kUnknownId + "\"}", 400,
       R"({"error":"Parent location not found: )" + test::kUnknownIdText + "\"}"},
      {"POST", "/api/locations", R"({"name":"Studio","code":"other"})", 409,
       R"({"error":"Location path already exists: Studio"})"},
      {"POST", "/api/locations", R"({"name":"Booth","code":"B","parentId":")" + studio + "\"}", 409,
       R"({"error":"Location path already exists: Studio/Booth"})"},
      // A parent that is the location itself or lies below it would make a
      // loop, which no walk of the registry could end.
      {"PUT", "/api/locations/" + studio, R"({"name":"Studio","code":"S","parentId":")" + studio + "\"}", 400, ""},
      {"PUT", "/api/locations/" + studio, R"({"name":"Studio","code":"S","parentId":")" + booth + "\"}", 400, ""},
  };
  test::expectAnswers(server_, cases);
  // The flat list is compared as text, so a changed name, code, parent or order would show as well
  // as an added or lost location.
  EXPECT_EQ(flatList(), before);

  // A body of exactly the cap is read; the same name under another parent,
  // or in another letter case, is no clash.
  create(paddedLocationBody("Booth", 10'240));
  // This also shows that two roots may share the code "S"; only their names have to differ.
  create(R"({"name":"studio","code":"S"})");
  const std::string log = server_.debugLog();
  for (const std::string& record : {
           // Spelled out as std::string because a braced list needs one element type, and the last
           // record is a std::string already.
           std::string(
               "[warning] [ZX4AudioEngine] Location creation failed error=Location path already exists: Studio\n"),
           std::string("[warning] [ZX4AudioEngine] Failed to create location error="),
           std::string("[warning] [ZX4AudioEngine] Location update failed error=Location " + studio),
       }) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
}

TEST_F(APILocationsTest, TheConventionIsPreviewedAndChangedWithThePatternPushedBeforeTheAnswer) {
  startWithLevels();
  create(R"({"name":"Aud","code":"Aud"})");
  // Two tracks are needed: with a single one, no pattern could make two tracks write the same
  // name.
  for (int track = 1; track <= 2; ++track) ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);

  // Asks what a pattern would give without adopting it. Braces in the query are percent-encoded,
  // %7B for the opening and %7D for the closing one.
  const auto preview = [&](const std::string& query) {
    return json::parse(server_.request("GET", "/api/locations/convention" + query).body);
  };
  EXPECT_EQ(preview("")["pattern"], "{location}-{sublocation}");
  // An empty pattern is not faulty in a preview, yet the same pattern is refused with 400 when it
  // is put.
  EXPECT_EQ(preview("?pattern=")["faulty"], false);
  // A preview answers the pattern as it was typed. Only adopting it turns {site} and {room} into
  // {location} and {sublocation}.
  EXPECT_EQ(preview("?pattern=%7Bsite%7D-%7Broom%7D")["pattern"], "{site}-{room}");
  // {floor} is no known placeholder, so there is no sample to show.
  const json unknown = preview("?pattern=%7Bfloor%7D");
  EXPECT_EQ(unknown["faulty"], true);
  EXPECT_TRUE(unknown["sample"].is_null());
  // The placeholder is known here; the pattern is faulty because both tracks would get the same
  // name.
  EXPECT_EQ(preview("?pattern=%7Blocation%7D")["faulty"], true);

  const std::string invalidBody = R"({"error":"Invalid request body"})";
  // The long patterns are 10,240 characters, and the 14 bytes of JSON around them put the bodies
  // over the cap.
  const std::vector<RouteCase> refusals = {
      {"PUT", "/api/locations/convention", "{}", 400, invalidBody},
      {"PUT", "/api/locations/convention", R"({"pattern":5})", 400, invalidBody},
      {"PUT", "/api/locations/convention", R"({"pattern":")" + std::string(10'240, 'x') + "\"}", 400, invalidBody,
       test::kChunked},
      {"PUT", "/api/locations/convention", R"({"pattern":")" + std::string(10'240, 'x') + "\"}", 400, invalidBody},
      {"PUT", "/api/locations/convention", R"({"pattern":""})", 400, ""},
      // Both tracks are Aud: under "{location}" they would write one name.
      {"PUT", "/api/locations/convention", R"({"pattern":"{location}"})", 400, ""},
  };
  test::expectAnswers(server_, refusals);
  EXPECT_EQ(conventionInForce(), "{location}-{sublocation}");
  // Only the start is compared, as the rest gives the reason. This error has a blank after the
  // colon, which the fixed error texts above do not.
  EXPECT_EQ(server_.request("PUT", "/api/locations/convention", R"({"pattern":""})").body.rfind(R"({"error": ")", 0),
            0u);

  const auto adopted = server_.request("PUT", "/api/locations/convention", R"({"pattern":"{site}.{room}"})");
  EXPECT_EQ(adopted.status, 200);
  // The answer, the push and the log all carry the rewritten placeholders, not the ones that were
  // sent.
  EXPECT_EQ(json::parse(adopted.body)["pattern"], "{location}.{sublocation}");
  expectConventionPushed("{location}.{sublocation}");
  EXPECT_NE(server_.debugLog().find("Location convention updated convention={location}.{sublocation}\n"),
            std::string::npos);

  // While a track is armed, a change would end its recording: refused as
  // the recording settings are, whatever the body.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=1").status, 200);
  const std::string active =
      R"({"error":"Cannot change location convention while recording or armed","code":"RECORDING_ACTIVE",)"
      R"("armedTracks":1,"recordingTracks":0})";
  // The armed track is looked at before the body: text that is not JSON answers 409 here, where it
  // would otherwise be a 400.
  test::expectAnswers(server_,
                      {{"PUT", "/api/locations/convention", R"({"pattern":"{location}_{sublocation}"})", 409, active},
                       {"PUT", "/api/locations/convention", "not JSON", 409, active}});
  EXPECT_EQ(conventionInForce(), "{location}.{sublocation}");
  // The track must be disarmed first, or the marker's own convention change would be refused with
  // 409.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=0").status, 200);
  expectOnlyMarkerPushed();
}

TEST_F(APILocationsTest, AReloadHandsAChangedConventionToTheEngineOrIsRefused) {
  startWithLevels();
  for (int track = 1; track <= 2; ++track) ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  // The ids are fixed because these locations enter through the file and not through the create
  // route.
  const std::string aud = R"({"id":"11111111-1111-4111-8111-111111111111","name":"Aud","code":"Aud","sortOrder":0})";
  const std::string stage = R"({"id":"22222222-2222-4222-8222-222222222222","name":"Stage","code":"St","sortOrder":1})";

  writeFile("{sublocation}.{location}", aud + "," + stage);
  test::expectAnswers(server_, {{"POST", "/api/locations/reload", "", 200, R"({"status":"reloaded","count":2})"}});
  expectConventionPushed("{sublocation}.{location}");
  EXPECT_EQ(conventionInForce(), "{sublocation}.{location}");
  // Taken while both Aud and Stage are registered. The files written next hold Aud alone, so a
  // refused reload that still took over the locations would lose Stage and be noticed.
  const std::string before = flatList();

  // The file's convention would make both Aud tracks write one name; then
  // an armed track would lose its recording to the change.
  writeFile("{location}", aud);
  const auto collides = server_.request("POST", "/api/locations/reload");
  EXPECT_EQ(collides.status, 409);
  EXPECT_EQ(collides.body.rfind(R"({"error": "Locations not reloaded: the file's location convention '{location}')", 0),
            0u)
      << collides.body;
  // The pattern written next keeps the two tracks apart, so the armed track is the only reason
  // left to refuse it.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  writeFile("{location}_{sublocation}", aud);
  EXPECT_EQ(server_.request("POST", "/api/locations/reload").status, 409);
  EXPECT_EQ(flatList(), before);
  // A refused reload is refused as a whole: neither the locations nor the convention of the file
  // take effect.
  EXPECT_EQ(conventionInForce(), "{sublocation}.{location}");

  // The same convention as the engine's needs nothing of the tracks.
  writeFile("{sublocation}.{location}", aud);
  // Track 1 is still armed, and the reload goes through all the same; the count falls to 1 because
  // Stage is no longer in the file.
  test::expectAnswers(server_, {{"POST", "/api/locations/reload", "", 200, R"({"status":"reloaded","count":1})"}});
  // The next reload returns to the default convention, a change that an armed track would block.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=0").status, 200);

  // Without a file the registry starts empty, with the default convention,
  // and the file is written anew.
  std::filesystem::remove(registryFile());
  test::expectAnswers(server_, {{"POST", "/api/locations/reload", "", 200, R"({"status":"reloaded","count":0})"}});
  expectConventionPushed("{location}-{sublocation}");
  EXPECT_EQ(json::parse(fileText())["locations"], json::array());
  test::expectAnswers(server_, {{"GET", "/api/locations/storage", "", 200,
                                 R"({"path":")" + registryFile().string() + R"(","count":0})"}});
}

TEST_F(APILocationsTest, AFailedSaveLeavesTheRegistryTheFileAndTheEngineAsTheyWere) {
  {
    // Every file the server writes is capped, which root cannot lift; the
    // files of a fresh home stay far below the cap.
    test::FileSizeLimit limit(8'192);
    // The limit ends with this block, so the server has to be started inside it.
    ASSERT_TRUE(server_.start());
  }
  // A small location still fits under the cap. It gives the update below its target and the file a
  // known content to compare with.
  const std::string studio = create(R"({"name":"Studio","code":"S"})");
  const std::string before = flatList();
  const std::string file = fileText();
  // 9,000 characters are more than the 8,192 bytes a file may have, so the save must fail, but
  // fewer than the 10,240 a body may have, so the request is not turned away before it.
  const std::string longText(9'000, 'n');
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"POST", "/api/locations"},
      {"PUT", "/api/locations/" + studio},
  };
  for (const auto& [method, target] : requests) {
    const auto answer = server_.request(method, target, R"({"name":")" + longText + R"(","code":"x"})");
    EXPECT_EQ(answer.status, 500) << method;
    EXPECT_EQ(answer.body.rfind(R"({"error":"IO error: Failed to save locations: )", 0), 0u) << answer.body;
    // Memory and file are both compared after each failure. A change kept only in memory would be
    // served until the next reload and then vanish.
    EXPECT_EQ(flatList(), before) << method;
    EXPECT_EQ(fileText(), file) << method;
  }
  // This test creates no tracks, so the pattern cannot fail for a name clash and gets as far as
  // the save.
  const auto convention =
      server_.request("PUT", "/api/locations/convention", R"({"pattern":"{location})" + longText + "\"}");
  EXPECT_EQ(convention.status, 500);
  EXPECT_EQ(convention.body.rfind(R"({"error":"IO error: Failed to save locations: )", 0), 0u) << convention.body;
  // The engine must still use the default: a convention that could not be saved may not take
  // effect.
  EXPECT_EQ(conventionInForce(), "{location}-{sublocation}");
  EXPECT_EQ(fileText(), file);
}

}  // namespace
}  // namespace zx4
