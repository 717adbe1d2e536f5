// The recording settings routes of the zx4 binary: read, replace and patch
// the settings, preview file names and check the recording folders. A change
// reaches a "/ws/levels" client as the settings the engine then holds, before
// the answer; a refusal or a failed save changes and pushes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "support/api_server.hpp"
#include "support/file_size_limit.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One request and the whole answer expected for it. The body is compared as text and not as parsed
// JSON, so the order of the members, the spacing and forms such as 3.0 count too.
struct SettingsRouteCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;  // byte for byte; "{HOME}" stands for the server's home
  // Passed along with the request. The default keeps the short cases short; a case gives
  // test::kChunked to send its body without a declared length.
  test::Fields fields = {};
};

constexpr const char* kSettings = "/api/recording/settings";
constexpr const char* kInvalidJson = R"({"error":"Invalid request: Invalid JSON: not an object"})";

// The search goes on behind the value just put in, so a value that contains the marker is not
// replaced again and the loop ends. The marker must not be empty, as an empty one matches
// everywhere.
std::string replaced(std::string text, const std::string& marker, const std::string& value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

// A whole body with the given members laid over a valid base.
std::string wholeBody(const json& changes = json::object()) {
  // The base leaves out secondaryPath, secondaryFormat and fsyncIntervalSeconds, so a PUT of it
  // also shows what the engine puts in their place.
  json body = {{"primaryPath", "~/Takes"}, {"primaryFormat", "wav"},  {"prerollSeconds", 2.5},
               {"bitDepth", 16},           {"fileNamePattern", ""},   {"attackTimeMs", 5},
               {"releaseTimeMs", 750},     {"primarySplitSizeMB", 512}};
  // update() overwrites or adds top-level members and keeps a null as a null member:
  // {"fileNamePattern", nullptr} sends null rather than dropping the pattern from the body.
  body.update(changes);
  return body.dump();
}

// Tests that look at pushes begin with startWithLevels(); those that only compare answers start
// server_ alone and leave levels_ unopened.
class APIRecordingSettingsTest : public test::APIServerTest {
 protected:
  // The client opens before a test makes its first change, so that it is there for the push. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void startWithLevels() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(levels_.open());
  }

  json settings() { return json::parse(server_.request("GET", kSettings).body); }

  // The text as it stands, white space included, so two readings are equal only if the file did
  // not change by a byte. A file that cannot be opened reads as an empty string.
  std::string settingsFile() {
    std::ifstream file(server_.home() / ".zx4" / "global-settings.json");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  void expectAnswers(const std::vector<SettingsRouteCase>& cases) {
    const std::string home = server_.home().string();
    for (const auto& c : cases) {
      // Some bodies are over 10,000 characters long; a failure message shows the first 120.
      const std::string what = c.method + " " + c.target + " " + c.body.substr(0, 120);
      const auto answer = server_.request(c.method, c.target, c.body, c.fields);
      EXPECT_EQ(answer.status, c.status) << what;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << what;
      EXPECT_EQ(answer.body, replaced(c.answer, "{HOME}", home)) << what;
    }
  }

  // The settings pushed next are the ones the engine answers now.
  void expectSettingsPushed(const std::string& what) {
    // The pushed message is held against a fresh GET, so this must run before the next change:
    // after it, the GET would answer newer settings than the push carried. The whole message is
    // compared, so a further member in it fails too.
    const auto pushed = levels_.waitForState(isSettings);
    ASSERT_TRUE(pushed) << what;
    EXPECT_EQ(*pushed, (json{{"type", "state"}, {"recording", settings()}})) << what;
  }

  // An empty patch always pushes: once its settings arrive, everything
  // pushed before has arrived too. Fails when other settings came first.
  void expectOnlyMarkerPushed() {
    ASSERT_EQ(server_.request("PATCH", kSettings, "{}").status, 200);
    int pushes = 0;
    ASSERT_TRUE(levels_.waitForState([&](const json& message) { return isSettings(message) && ++pushes > 0; }));
    EXPECT_EQ(pushes, 1);
  }

  // Waits up to 60 seconds for the exit, so that what follows, a new start or an edit of the
  // settings file, does not run beside the old process.
  void stopServer() {
    server_.process().signal(SIGTERM);
    ASSERT_TRUE(server_.process().waitForExit(std::chrono::seconds(60)));
  }

  // levels_ is not opened again here, so checks of pushes belong before a restart.
  void restart() {
    stopServer();
    ASSERT_TRUE(server_.start());
  }

  // The key alone picks the settings out of the other state messages; whether their content is
  // right is left to the caller.
  static bool isSettings(const json& message) { return message.contains("recording"); }

  test::LevelsClient levels_;
};

TEST_F(APIRecordingSettingsTest, ChangesAnswerAndPushTheSettingsTheEngineHolds) {
  startWithLevels();
  const std::string kept = R"("fileNamePattern":"{location}-{date}-{time}.{ext}",)"
                           R"("defaultFileNamePattern":"{location}-{date}-{time}.{ext}",)";
  // Each step builds on the one before. The PUT replaces everything: secondaryFormat, left out of
  // its body, goes from "wav" to null. The PATCH touches only what it names: bitDepth stays 16,
  // the null clears the split size of 512, and an fsync interval of 3600 seconds is accepted but
  // held at 60.
  const std::vector<SettingsRouteCase> steps = {
      {"GET", kSettings, "", 200,
       R"({"primaryPath":"~/Documents/ZX4/Recordings","secondaryPath":null,"primaryFormat":"wav",)"
       R"("secondaryFormat":"wav","prerollSeconds":3.0,"bitDepth":24,)" + kept +
           R"("primarySplitSizeMB":null,"secondarySplitSizeMB":null,"fsyncIntervalSeconds":20.0,)"
           R"("attackTimeMs":0.0,"releaseTimeMs":2000.0})"},
      // An empty pattern keeps the one in force, and the answer says so.
      {"PUT", kSettings, wholeBody(), 200,
       R"({"primaryPath":"~/Takes","secondaryPath":null,"primaryFormat":"wav","secondaryFormat":null,)"
       R"("prerollSeconds":2.5,"bitDepth":16,)" + kept +
           R"("primarySplitSizeMB":512,"secondarySplitSizeMB":null,"fsyncIntervalSeconds":20.0,)"
           R"("attackTimeMs":5.0,"releaseTimeMs":750.0})"},
      {"PATCH", kSettings, R"({"secondaryPath":"~/Copy","secondaryFormat":"flac","fsyncIntervalSeconds":3600,)"
                           R"("fileNamePattern":"{track}-{date}.{ext}","primarySplitSizeMB":null})", 200,
       R"({"primaryPath":"~/Takes","secondaryPath":"~/Copy","primaryFormat":"wav","secondaryFormat":"flac",)"
       R"("prerollSeconds":2.5,"bitDepth":16,"fileNamePattern":"{track}-{date}.{ext}",)"
       R"("defaultFileNamePattern":"{location}-{date}-{time}.{ext}","primarySplitSizeMB":null,)"
       R"("secondarySplitSizeMB":null,"fsyncIntervalSeconds":60.0,"attackTimeMs":5.0,"releaseTimeMs":750.0})"},
  };
  // The steps are sent one by one, not as one list, because each push has to be compared while its
  // settings are still the ones in force.
  for (const auto& step : steps) {
    expectAnswers({step});
    if (step.method != "GET") expectSettingsPushed(step.method);
  }
  const std::string log = server_.debugLog();
  for (const std::string record : {"Recording settings updated via API (PUT)",
                                   "Recording settings patched via API (PATCH)"}) {
    EXPECT_NE(log.find("[info] [ZX4AudioEngine] " + record), std::string::npos) << record;
  }

  // A restart reads the settings back from the file.
  const json before = settings();
  restart();
  EXPECT_EQ(settings(), before);
}

TEST_F(APIRecordingSettingsTest, RefusalsAnswerTheirOwnErrorAndChangeNothing) {
  startWithLevels();
  // Both the engine's answer and the file are kept, since a refused change could leak into either
  // one alone.
  const json before = settings();
  const std::string file = settingsFile();
  const std::string requestBody = R"({"error":"Invalid request body: )";
  // The split size is tried on both sides of its range, 0 and 17592186044416, one past the largest
  // allowed. The release time 1e39 is finite as a double but beyond a float's largest value, about
  // 3.4e38, which is why the error says "got inf". "~/../../etc" begins in the home folder but
  // leads out of it, so its dots have to be resolved before the folder is judged.
  const std::vector<SettingsRouteCase> cases = {
      {"PATCH", kSettings, "[]", 400, kInvalidJson},
      {"PATCH", kSettings, "12", 400, R"({"error":"Invalid request: Invalid JSON: the top level must be an object"})"},
      {"PUT", kSettings, wholeBody({{"bitDepth", 20}}), 400, R"j({"error": "bitDepth must be 16 or 24 (got 20)"})j"},
      {"PATCH", kSettings, R"({"primaryFormat":"WAV"})", 400,
       R"j({"error": "primaryFormat must be one of wav, bwf, flac, aac, mp3 (got 'WAV')"})j"},
      // Sizes and gate times that the recorders could not use.
      {"PUT", kSettings, wholeBody({{"primarySplitSizeMB", 0}}), 400,
       R"j({"error": "primarySplitSizeMB must be between 1 and 17592186044415 (got 0)"})j"},
      {"PATCH", kSettings, R"({"secondarySplitSizeMB":0})", 400,
       R"j({"error": "secondarySplitSizeMB must be between 1 and 17592186044415 (got 0)"})j"},
      {"PATCH", kSettings, R"({"primarySplitSizeMB":17592186044416})", 400,
       R"j({"error": "primarySplitSizeMB must be between 1 and 17592186044415 (got 17592186044416)"})j"},
      {"PATCH", kSettings, R"({"attackTimeMs":-1})", 400,
       R"j({"error": "attackTimeMs must be a finite number of 0.0 or more (got -1.0)"})j"},
      {"PATCH", kSettings, R"({"releaseTimeMs":1e39})", 400,
       R"j({"error": "releaseTimeMs must be a finite number of 0.0 or more (got inf)"})j"},
      // Folders: absolute after "~", and inside the folders clients may use.
      {"PATCH", kSettings, R"({"primaryPath":"Takes"})", 400,
       R"j({"error": "primaryPath must be an absolute folder or start with ~/ (got 'Takes')"})j"},
      {"PATCH", kSettings, R"({"primaryPath":"/etc/zx4"})", 400,
       R"({"error": "primaryPath must lie inside the home folder, the Documents folder, /media/<user> or /mnt )"
       R"j((got '/etc/zx4')"})j"},
      {"PUT", kSettings, wholeBody({{"secondaryPath", "~/../../etc"}}), 400,
       R"({"error": "secondaryPath must lie inside the home folder, the Documents folder, /media/<user> or /mnt )"
       R"j((got '~/../../etc')"})j"},
      {"PATCH", kSettings, R"({"fileNamePattern":"{track}.{ext}"})", 400, ""},
  };
  for (const auto& c : cases) {
    // An empty answer marks a refusal whose wording is not fixed here; only its status and the
    // start of its body are checked.
    if (!c.answer.empty()) {
      expectAnswers({c});
      continue;
    }
    // The pattern refusal's own sentence is the naming rules' to word.
    const auto answer = server_.request(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, 400);
    // rfind() with position 0 can match only at the very start, so a result of 0 means the body
    // begins with this text.
    EXPECT_EQ(answer.body.rfind(R"({"error": ")", 0), 0u) << answer.body;
  }
  // Bodies that cannot be read or decoded; one over the limit alike whether
  // its length is declared or not.
  for (const auto& [method, body, fields] : std::vector<std::tuple<std::string, std::string, test::Fields>>{
           {"PUT", wholeBody({{"fileNamePattern", nullptr}}), {}},
           {"PUT", "[]", {}},
           {"PUT", std::string(10'241, ' '), test::kChunked},
           {"PATCH", std::string(10'241, ' '), test::kChunked},
           {"PUT", std::string(10'241, ' '), {}},
           {"PATCH", std::string(10'241, ' '), {}}}) {
    const auto answer = server_.request(method, kSettings, body, fields);
    EXPECT_EQ(answer.status, 400) << method;
    // The two methods word this error differently, and neither prefix is the beginning of the
    // other, so an answer from the wrong one fails.
    const std::string prefix = method == "PUT" ? requestBody : R"({"error":"Invalid request: )";
    EXPECT_EQ(answer.body.rfind(prefix, 0), 0u) << answer.body;
  }
  // Read once after all the cases, so the records may stand in any order. Rejected values are
  // looked for at info level, failed updates and patches at warning level.
  const std::string log = server_.debugLog();
  for (const std::string record : {"[info] [ZX4AudioEngine] Recording settings rejected (PUT) error=bitDepth",
                                   "[info] [ZX4AudioEngine] Recording settings rejected (PATCH) error=primaryPath",
                                   "[info] [ZX4AudioEngine] File name pattern rejected error=",
                                   "[warning] [ZX4AudioEngine] Failed to update recording settings error=",
                                   "[warning] [ZX4AudioEngine] Failed to patch recording settings error="}) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(settingsFile(), file);
  expectOnlyMarkerPushed();
}

TEST_F(APIRecordingSettingsTest, ChangesWaitUntilNoTrackIsArmedOrRecording) {
  startWithLevels();
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  // trackState 1 arms the track, which the refusal below counts under armedTracks and not under
  // recordingTracks.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  const json before = settings();
  const std::string active = R"({"error":"Cannot change settings while recording or armed",)"
                             R"("code":"RECORDING_ACTIVE","armedTracks":1,"recordingTracks":0})";
  // A valid body, one that is not JSON and an overlong one all get the same 409: the tracks' state
  // is judged before the body, or the last two would answer 400.
  expectAnswers({{"PUT", kSettings, wholeBody(), 409, active},
                 {"PATCH", kSettings, "not JSON", 409, active},
                 {"PATCH", kSettings, std::string(10'241, ' '), 409, active, test::kChunked}});
  EXPECT_EQ(settings(), before);
  // The track is disarmed first because the marker is itself a PATCH of the settings, which would
  // get the 409 as well.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=0").status, 200);
  expectOnlyMarkerPushed();
}

TEST_F(APIRecordingSettingsTest, AFailedSaveLeavesTheSettingsTheFileAndTheClientsAsTheyWere) {
  {
    // Every file the server writes is capped, which root cannot lift; the
    // files of a fresh home stay below the cap, the folders below outgrow it.
    test::FileSizeLimit limit(6'000);
    startWithLevels();
  }
  const json before = settings();
  const std::string file = settingsFile();
  // From 1 character the loop adds 100 at a time and stops at 3,001, after 30 rounds. With "/a"
  // and "/b" the two paths come to 6,006 characters, more than the 6,000 bytes allowed even before
  // the rest of the file. They start at "~", so the folder rules accept them and it is the save
  // that fails, with 500 and not 400.
  std::string folder = "~";
  while (folder.size() < 3'000) folder += "/" + std::string(99, 'f');
  const auto answer = server_.request(
      "PATCH", kSettings, json{{"primaryPath", folder + "/a"}, {"secondaryPath", folder + "/b"}}.dump());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.rfind(R"({"error": "IO error: )", 0), 0u) << answer.body;
  EXPECT_EQ(settings(), before);
  // A save that wrote over the file in place would leave it cut short or empty here; the old text
  // has to survive whole.
  EXPECT_EQ(settingsFile(), file);
  expectOnlyMarkerPushed();
}

TEST_F(APIRecordingSettingsTest, PreviewShowsEachTrackFileNameUnderACandidatePattern) {
  ASSERT_TRUE(server_.start());
  for (int track = 0; track < 2; ++track) ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  // JSON arrays compare in order, so the tokens must come in exactly this sequence.
  const auto tokens = json::parse(
      R"(["{location}","{lang}","{date}","{time}","{datetime}","{track}","{trackname}","{session}","{ext}"])");
  struct PreviewCase {
    std::string query;
    bool faulty;
    std::string firstName;  // the start of track 1's file name
  };
  // No pattern and an empty one both show the pattern in force. %7B and %7D are the braces, so the
  // third query asks for "{track}_{date}.{ext}", where track 1 becomes "001". The expected names
  // stop before the parts that change with the clock.
  const std::vector<PreviewCase> cases = {
      {"", false, "Aud-01-"},
      {"?pattern=", false, "Aud-01-"},
      {"?pattern=%7Btrack%7D_%7Bdate%7D.%7Bext%7D", false, "001_"},
      {"?pattern=take.%7Bext%7D", true, ""},
  };
  for (const auto& c : cases) {
    const auto answer = server_.request("GET", "/api/recording/filename-preview" + c.query);
    // A faulty pattern is a result here and not an error: the status stays 200 and the body tells
    // the fault, while a PATCH with a pattern it refuses answers 400.
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    const json preview = json::parse(answer.body);
    EXPECT_EQ(preview["faulty"], c.faulty) << answer.body;
    EXPECT_EQ(preview["tokens"], tokens);
    if (c.faulty) {
      EXPECT_EQ(preview["rows"], json::array()) << answer.body;
      continue;
    }
    // An ASSERT, because reading rows[0] of a constant array that has no such element is undefined
    // behaviour.
    ASSERT_EQ(preview["rows"].size(), 2u) << answer.body;
    EXPECT_EQ(preview["rows"][0]["filename"].get<std::string>().rfind(c.firstName, 0), 0u) << answer.body;
    EXPECT_EQ(preview["rows"][0]["collides"], false);
  }
}

TEST_F(APIRecordingSettingsTest, ValidationLooksOnlyAtFoldersClientsMayUse) {
  ASSERT_TRUE(server_.start());
  const fs::path home = server_.home();
  // One real folder and one plain file are made; "~/Missing" is left out on purpose, so the cases
  // have one path of each kind.
  fs::create_directories(home / "Takes");
  std::ofstream(home / "plain-file") << "x";
  const std::string kValidate = "/api/recording/settings/validate";
  struct ValidateCase {
    std::string patch;
    std::string answer;
  };
  // The patches add up: the second leaves the secondary folder at the null set by the first. A
  // plain file exists and is writable yet not valid, as only a folder will do, and the last case
  // shows that a bad secondary folder alone makes the whole answer invalid.
  const std::vector<ValidateCase> cases = {
      {R"({"primaryPath":"~/Takes","secondaryPath":null})",
       R"({"valid":true,"primary":{"path":"{HOME}/Takes","exists":true,"writable":true,"valid":true},)"
       R"("secondary":{"configured":false,"valid":true,"writable":true}})"},
      {R"({"primaryPath":"~/Missing"})",
       R"({"valid":false,"primary":{"path":"{HOME}/Missing","exists":false,"writable":false,"valid":false},)"
       R"("secondary":{"configured":false,"valid":true,"writable":true}})"},
      {R"({"primaryPath":"~/plain-file","secondaryPath":"~/Takes"})",
       R"({"valid":false,"primary":{"path":"{HOME}/plain-file","exists":true,"writable":true,"valid":false},)"
       R"("secondary":{"configured":true,"valid":true,"writable":true}})"},
      {R"({"primaryPath":"~/Takes","secondaryPath":"~/Missing"})",
       R"({"valid":false,"primary":{"path":"{HOME}/Takes","exists":true,"writable":true,"valid":true},)"
       R"("secondary":{"configured":true,"valid":false,"writable":false}})"},
  };
  for (const auto& c : cases) {
    // The PATCH takes a folder that does not exist, as long as it lies where clients may write;
    // only the validation tells that it is missing.
    ASSERT_EQ(server_.request("PATCH", kSettings, c.patch).status, 200) << c.patch;
    expectAnswers({{"GET", kValidate, "", 200, c.answer}});
  }

  // A folder outside them, set by hand in the file, reads as missing.
  stopServer();
  json stored = json::parse(settingsFile());
  // A PATCH would refuse this path, so it can only get in through the file. /etc is there on a
  // Linux system, so "exists":false shows that the answer does not reveal what lies outside the
  // allowed folders.
  stored["settings"]["recording"]["primaryPath"] = "/etc";
  // Not the same as null, which the first case reports as not configured: an empty path is
  // answered as configured, valid and writable.
  stored["settings"]["recording"]["secondaryPath"] = "";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the server starts and reads it.
  std::ofstream(home / ".zx4" / "global-settings.json") << stored.dump();
  ASSERT_TRUE(server_.start());
  expectAnswers({{"GET", kValidate, "", 200,
                  R"({"valid":false,"primary":{"path":"/etc","exists":false,"writable":false,"valid":false},)"
                  R"("secondary":{"configured":true,"valid":true,"writable":true}})"}});
}

}  // namespace
}  // namespace zx4
