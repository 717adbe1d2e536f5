// The metering, pan-law and monitor-jitter settings routes of the zx4
// binary. Each change is answered with the values applied, pushed to
// "/ws/levels" clients where the family pushes, and still in force after a
// restart; a refusal, or a save that fails, leaves the values, the file and
// the clients as they were. Something other than a regular file in place of
// a state file never holds the boot up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/api_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// Drives a running server through its HTTP routes and compares the answers byte for byte, or by
// their start where the rest of the sentence is a parser's own wording. Tables of SettingsCase
// rows go through expectAnswers, which sends them in order to one server, so a row sees what the
// rows above it changed. The push tests open levels_ before their first change and end on a marker
// message that proves nothing else came first. The last three tests put a file or FIFOs where the
// state belongs, then check the answers and what is left on disk.
const std::string kMeteringPath = "/api/metering/settings";
const std::string kPanLawPath = "/api/settings/pan-law";
const std::string kJitterPath = "/api/settings/monitor-jitter";

// In the spelling of the server's answers: whole numbers carry ".0" and the fields stand in this
// order, since the comparison is of bytes and not of parsed JSON.
const std::string kDefaultMetering =
    R"~({"ppmIntegrationTimeMs":5.0,"ppmReleaseTimeMs":1700.0,"peakHoldTimeSec":2.0,"peakHoldDecayDbSec":15.0,)~"
    R"~("clipHoldTimeSec":1.0})~";
// The tail of a pan-law answer, closing brace included. A case puts the opening brace, "panLaw"
// and "displayName" in front of it, so the part before must end with a comma.
const std::string kOptions =
    R"~("options":[{"value":"equalPower","label":"Equal Power (-3dB)"},{"value":"linear","label":"Linear (-6dB)"},)~"
    R"~({"value":"constantPower45","label":"Constant Power (-4.5dB)"}]})~";

// The values are pasted in as text, not as numbers, so a case picks the exact spelling: "5" or
// "5.0", a quoted "\"5\"" that makes the field a JSON string, or "1e39", which is valid JSON but
// above the largest float (about 3.4e38). The field order matches the server's answers, so the
// same helper builds requests and expected bodies.
std::string meteringBody(const std::string& integration, const std::string& release, const std::string& hold,
                         const std::string& decay, const std::string& clip) {
  return R"~({"ppmIntegrationTimeMs":)~" + integration + R"~(,"ppmReleaseTimeMs":)~" + release +
         R"~(,"peakHoldTimeSec":)~" + hold + R"~(,"peakHoldDecayDbSec":)~" + decay + R"~(,"clipHoldTimeSec":)~" + clip +
         "}";
}

// `text` padded with blanks to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  // `text` must not be longer than `size`: the subtraction is unsigned, so a longer text would
  // give a huge count and append would throw. Blanks after a JSON value are legal, so padding
  // changes the length of a body without changing its meaning.
  text.append(size - text.size(), ' ');
  return text;
}

// One request and its answer: compared byte for byte, or only its start
// when `prefixOnly`.
struct SettingsCase {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string answer;
  // This and `fields` come last with defaults, so a row that wants an exact answer and no extra
  // request fields can stop after `answer`.
  bool prefixOnly = false;
  test::Fields fields = {};
};

class APISettingsTest : public test::APIServerTest {
 protected:
  // The server has to be up before the client connects, and the client has to be connected before
  // the first change, or a push could go out with nobody listening.
  void startWithLevels() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(levels_.open());
  }

  // Ends the server with SIGTERM and waits for its exit before starting it again in the same home,
  // so the new process finds the state files as the old one left them. What a test reads
  // afterwards can therefore come from disk only, not from the old process's memory.
  void restart() {
    server_.process().signal(SIGTERM);
    ASSERT_TRUE(server_.process().waitForExit(std::chrono::seconds(60)));
    ASSERT_TRUE(server_.start());
  }

  // Sends the cases one after the other to the same server. The checks are EXPECTs, so a failing
  // row is reported and the rest still run, but a change that wrongly got through will also show
  // up in the rows after it.
  void expectAnswers(const std::vector<SettingsCase>& cases) {
    for (const auto& c : cases) {
      // Cut to 80 characters so that a body padded to some 10,000 bytes does not flood the failure
      // message.
      const std::string what = c.method + " " + c.target + " " + c.body.substr(0, 80);
      const auto answer = server_.request(c.method, c.target, c.body, c.fields);
      EXPECT_EQ(answer.status, c.status) << what;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << what;
      if (c.prefixOnly) {
        // rfind with position 0 can match at the very start alone, which makes it a starts-with
        // test; the body follows in the message because the rest of it is not fixed here.
        EXPECT_EQ(answer.body.rfind(c.answer, 0), 0u) << what << " " << answer.body;
        // With exceptions off, text that is not JSON parses to a discarded value, which is no
        // object. A cut-off or badly escaped error sentence thus fails the check instead of
        // throwing out of the test.
        EXPECT_TRUE(json::parse(answer.body, nullptr, false).is_object()) << what;
      } else {
        EXPECT_EQ(answer.body, c.answer) << what;
      }
    }
  }

  // The body alone; the status is not looked at, so a refusal shows up as a body that differs from
  // the expected one.
  std::string get(const std::string& path) { return server_.request("GET", path).body; }

  // The whole file as it stands on disk. A file that is missing or cannot be opened reads as an
  // empty string, so comparing two readings also notices a file that has appeared in between.
  std::string settingsFile() {
    std::ifstream file(server_.home() / ".zx4" / "global-settings.json");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // A pan-law change always pushes: once its message arrives, everything
  // pushed before it has arrived too. Fails when any other settings message
  // came first.
  void expectOnlyMarkerPushed() {
    // The marker has to be a law the test has not pushed before, or an earlier message could pass
    // for it. It also really changes the setting: the server is left on "linear", so this belongs
    // at the end of a test.
    ASSERT_EQ(server_.request("PUT", kPanLawPath, R"~({"panLaw":"linear"})~").status, 200);
    // Levels clients may receive other messages too; those with neither key are not counted
    // against the test.
    const auto isSettings = [](const json& message) {
      return message.contains("panLaw") || message.contains("metering");
    };
    // A metering message has no "panLaw", so value() falls back to the empty string and it is not
    // taken for the marker.
    const auto isMarker = [](const json& message) { return message.value("panLaw", "") == "linear"; };
    test::expectOnlyMarkerPushed(levels_, isSettings, isMarker);
  }

  // Stays unopened in tests that do not call startWithLevels.
  test::LevelsClient levels_;
};

// Refusals come first and are followed by a GET that must still show the defaults, so none of them
// may have stored a part of its body. The accepted rows then sit exactly on the limits: 1, 500,
// 0.5, 5 and 0.1 at the bottom, 100, 5000, 10, 60 and 10 at the top.
TEST_F(APISettingsTest, MeteringSettingsAreReadReplacedAndCheckedFieldByField) {
  ASSERT_TRUE(server_.start());
  const std::string invalid = R"~({"error":"Invalid request body: )~";
  // The row with release 100 and clip hold 50 breaks two ranges and must name the release time,
  // the earlier field. A body of 10,240 bytes is accepted and one of 10,241 refused, both with the
  // test::kChunked fields and without them. In the "extra" row, substr(1) drops the opening brace
  // of the built body so that the unknown field can be put in front.
  expectAnswers({
      {"GET", kMeteringPath, "", 200, kDefaultMetering},
      {"PUT", kMeteringPath, meteringBody("0.99", "1700", "2", "15", "1"), 400,
       R"~({"error":"ppmIntegrationTimeMs must be between 1 and 100"})~"},
      {"PUT", kMeteringPath, meteringBody("100.5", "1700", "2", "15", "1"), 400,
       R"~({"error":"ppmIntegrationTimeMs must be between 1 and 100"})~"},
      {"PUT", kMeteringPath, meteringBody("5", "100", "2", "15", "50"), 400,
       R"~({"error":"ppmReleaseTimeMs must be between 500 and 5000"})~"},
      {"PUT", kMeteringPath, meteringBody("5", "1700", "0.4", "15", "1"), 400,
       R"~({"error":"peakHoldTimeSec must be between 0.5 and 10"})~"},
      {"PUT", kMeteringPath, meteringBody("5", "1700", "2", "61", "1"), 400,
       R"~({"error":"peakHoldDecayDbSec must be between 5 and 60"})~"},
      {"PUT", kMeteringPath, meteringBody("5", "1700", "2", "15", "0.09"), 400,
       R"~({"error":"clipHoldTimeSec must be between 0.1 and 10"})~"},
      {"PUT", kMeteringPath, meteringBody("5", "1700", "2", "15", "1e39"), 400, invalid, true},
      {"PUT", kMeteringPath, R"~({"ppmIntegrationTimeMs":5,"ppmReleaseTimeMs":1700,"peakHoldTimeSec":2,)~"
                             R"~("clipHoldTimeSec":1})~", 400, invalid, true},
      {"PUT", kMeteringPath, meteringBody("\"5\"", "1700", "2", "15", "1"), 400, invalid, true},
      {"PUT", kMeteringPath, "[1,2]", 400, invalid, true},
      {"PUT", kMeteringPath, "{", 400, invalid, true},
      {"PUT", kMeteringPath, padded(meteringBody("5", "1700", "2", "15", "1"), 10'241), 400, invalid, true,
       test::kChunked},
      {"PUT", kMeteringPath, padded(meteringBody("5", "1700", "2", "15", "1"), 10'241), 400, invalid, true},
      {"GET", kMeteringPath, "", 200, kDefaultMetering},
      {"PUT", kMeteringPath, padded(meteringBody("1", "500", "0.5", "5", "0.1"), 10'240), 200,
       meteringBody("1.0", "500.0", "0.5", "5.0", "0.1")},
      {"PUT", kMeteringPath, R"~({"extra":true,)~" + meteringBody("100", "5000", "10", "60", "10").substr(1), 200,
       meteringBody("100.0", "5000.0", "10.0", "60.0", "10.0")},
      {"GET", kMeteringPath, "", 200, meteringBody("100.0", "5000.0", "10.0", "60.0", "10.0")},
  });
}

// Unlike a PUT, a PATCH may leave fields out, and a field of the wrong type is passed over rather
// than refused.
TEST_F(APISettingsTest, AMeteringPatchChangesTheNumbersItNamesWithinTheSameRanges) {
  ASSERT_TRUE(server_.start());
  const std::string invalid = R"~({"error":"Invalid request: )~";
  // One sentence serves 0, -5 and 1e39: in a PATCH the oversized number fails the range check,
  // whereas in a PUT it makes the whole body invalid.
  const std::string integrationRefused = R"~({"error":"ppmIntegrationTimeMs must be between 1 and 100"})~";
  // What is left after the second and third rows: 20 was set by the second, the third's "30" is a
  // string and its null hold time no number, so of that row just the clip hold of 0.1 takes
  // effect. The closing GET expects the same record, which also shows that the refused patch with
  // 50 and a decay of 4 did not apply its valid half.
  const std::string patched = meteringBody("20.0", "1700.0", "2.0", "15.0", "0.1");
  expectAnswers({
      {"PATCH", kMeteringPath, "{}", 200, kDefaultMetering},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":20})~", 200,
       meteringBody("20.0", "1700.0", "2.0", "15.0", "1.0")},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":"30","clipHoldTimeSec":0.1,"peakHoldTimeSec":null})~",
       200, patched},
      // Values outside the ranges never reach the meters, zero and below above all.
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":0})~", 400, integrationRefused},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":-5})~", 400, integrationRefused},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":1e39})~", 400, integrationRefused},
      {"PATCH", kMeteringPath, R"~({"ppmReleaseTimeMs":100})~", 400,
       R"~({"error":"ppmReleaseTimeMs must be between 500 and 5000"})~"},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":50,"peakHoldDecayDbSec":4})~", 400,
       R"~({"error":"peakHoldDecayDbSec must be between 5 and 60"})~"},
      {"PATCH", kMeteringPath, "[1,2]", 400, R"~({"error":"Invalid request: Invalid JSON: not an object"})~"},
      {"PATCH", kMeteringPath, "{", 400, invalid, true},
      {"PATCH", kMeteringPath, "5", 400, invalid, true},
      {"PATCH", kMeteringPath, padded("{}", 10'241), 400, invalid, true, test::kChunked},
      {"PATCH", kMeteringPath, padded("{}", 10'241), 400, invalid, true},
      {"GET", kMeteringPath, "", 200, patched},
  });
}

// The match is case-sensitive, so "Linear" gets the list of options. A number, an empty object and
// an array all count as a missing field, while the bare word linear is not JSON and gets the parse
// error. The size limit is 1,024 bytes: the same body is taken at that length and refused one byte
// longer.
TEST_F(APISettingsTest, ThePanLawIsOneOfThreeNamedExactly) {
  ASSERT_TRUE(server_.start());
  const std::string missing = R"~({"error":"Missing 'panLaw' field"})~";
  expectAnswers({
      {"GET", kPanLawPath, "", 200, R"~({"panLaw":"equalPower","displayName":"Equal Power (-3dB)",)~" + kOptions},
      {"PUT", kPanLawPath, R"~({"panLaw":"Linear"})~", 400,
       R"~({"error":"Invalid pan law. Options: [\"equalPower\", \"linear\", \"constantPower45\"]"})~"},
      {"PUT", kPanLawPath, R"~({"panLaw":1})~", 400, missing},
      {"PUT", kPanLawPath, "{}", 400, missing},
      {"PUT", kPanLawPath, R"~(["linear"])~", 400, missing},
      {"PUT", kPanLawPath, "linear", 400, R"~({"error":"Invalid request body: )~", true},
      {"PUT", kPanLawPath, padded(R"~({"panLaw":"linear"})~", 1'025), 400, R"~({"error":"Invalid request body: )~",
       true, test::kChunked},
      {"PUT", kPanLawPath, padded(R"~({"panLaw":"linear"})~", 1'025), 400, R"~({"error":"Invalid request body: )~",
       true},
      {"GET", kPanLawPath, "", 200, R"~({"panLaw":"equalPower","displayName":"Equal Power (-3dB)",)~" + kOptions},
      {"PUT", kPanLawPath, padded(R"~({"panLaw":"linear"})~", 1'024), 200,
       R"~({"panLaw":"linear","displayName":"Linear (-6dB)",)~" + kOptions},
      {"PUT", kPanLawPath, R"~({"panLaw":"constantPower45","other":1})~", 200,
       R"~({"panLaw":"constantPower45","displayName":"Constant Power (-4.5dB)",)~" + kOptions},
  });
}

// The lower bound is one chunk: 512 frames / 32,000 Hz = 0.016 s = 16 ms, so 15 is refused and 16
// accepted. The upper bound for targetMs is 500, and maxMs must be strictly greater than targetMs.
// For 50 and 10 both the chunk rule and the order rule are broken, and the chunk rule must be the
// one that answers.
TEST_F(APISettingsTest, TheJitterProfileKeepsItsDepthsBetweenOneChunkAndTheWorkletRing) {
  ASSERT_TRUE(server_.start());
  const std::string both = R"~({"error":"Both 'targetMs' and 'maxMs' integer fields are required"})~";
  expectAnswers({
      {"GET", kJitterPath, "", 200, R"~({"targetMs":50,"maxMs":150})~"},
      {"PUT", kJitterPath, R"~({"targetMs":15,"maxMs":150})~", 400,
       "{\"error\": \"targetMs must hold at least one broadcast chunk \u2014 16 ms (512 frames at 32000 Hz), got 15: "
       "the buffer would starve between every chunk\"}"},
      {"PUT", kJitterPath, R"~({"targetMs":600,"maxMs":700})~", 400,
       R"~({"error": "targetMs must not exceed 500 ms (got 600): beyond that the worklet ring drops before the clamp )~"
       R"~(ever fires"})~"},
      {"PUT", kJitterPath, R"~({"targetMs":50,"maxMs":10})~", 400,
       "{\"error\": \"maxMs must hold at least one broadcast chunk \u2014 16 ms (512 frames at 32000 Hz), got 10: "
       "the buffer would starve between every chunk\"}"},
      {"PUT", kJitterPath, R"~({"targetMs":100,"maxMs":100})~", 400,
       R"~({"error": "maxMs must be greater than targetMs (got targetMs 100, maxMs 100)"})~"},
      {"PUT", kJitterPath, R"~({"targetMs":50.5,"maxMs":150})~", 400, both},
      {"PUT", kJitterPath, R"~({"targetMs":50,"maxMs":"150"})~", 400, both},
      {"PUT", kJitterPath, R"~({"targetMs":50})~", 400, both},
      {"PUT", kJitterPath, R"~({"targetMs":50,"maxMs":1e300})~", 400, both},
      {"PUT", kJitterPath, "[50,150]", 400, both},
      {"PUT", kJitterPath, "{", 400, R"~({"error":"Invalid request body: )~", true},
      {"PUT", kJitterPath, padded(R"~({"targetMs":16,"maxMs":500})~", 1'025), 400,
       R"~({"error":"Invalid request body: )~", true, test::kChunked},
      {"PUT", kJitterPath, padded(R"~({"targetMs":16,"maxMs":500})~", 1'025), 400,
       R"~({"error":"Invalid request body: )~", true},
      {"GET", kJitterPath, "", 200, R"~({"targetMs":50,"maxMs":150})~"},
      {"PUT", kJitterPath, padded(R"~({"targetMs":16,"maxMs":500})~", 1'024), 200, R"~({"targetMs":16,"maxMs":500})~"},
      {"PUT", kJitterPath, R"~({"targetMs":40.0,"maxMs":90,"other":1})~", 200, R"~({"targetMs":40,"maxMs":90})~"},
      {"GET", kJitterPath, "", 200, R"~({"targetMs":40,"maxMs":90})~"},
  });
  // Read after the whole table has been answered, so the records of its refusals and of its last
  // accepted change (40 and 90) can be looked for in one text.
  const std::string log = server_.debugLog();
  for (const char* record : {
           "[warning] [ZX4AudioEngine] Monitor jitter profile refused error=maxMs must be greater than targetMs",
           "[warning] [ZX4AudioEngine] Failed to update monitor jitter profile error=",
           "[info] [ZX4AudioEngine] Monitor jitter profile updated via API targetMs=40 maxMs=90",
       }) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
}

TEST_F(APISettingsTest, MeteringAndPanLawChangesArePushedAndJitterAndRefusalsPushNothing) {
  startWithLevels();
  const std::string metering = meteringBody("20.0", "1000.0", "3.0", "10.0", "2.0");
  const auto answer = server_.request("PUT", kMeteringPath, metering);
  ASSERT_EQ(answer.status, 200);
  const auto pushed = levels_.waitForState([](const json& message) { return message.contains("metering"); });
  // Stops here when no message came, since the next line dereferences the optional.
  ASSERT_TRUE(pushed);
  // Compares parsed JSON, so key order is free, but an additional key in the message would fail.
  // The expected values are taken from the answer, which ties what clients are told to what the
  // caller was told.
  EXPECT_EQ(*pushed, (json{{"type", "state"}, {"metering", json::parse(answer.body)}}));

  // A patch pushes the merged record, even when it names nothing.
  const auto unchanged = server_.request("PATCH", kMeteringPath, "{}");
  ASSERT_EQ(unchanged.status, 200);
  EXPECT_EQ(unchanged.body, answer.body);
  const auto repushed = levels_.waitForState([](const json& message) { return message.contains("metering"); });
  ASSERT_TRUE(repushed);
  EXPECT_EQ(*repushed, *pushed);

  // Uses constantPower45 rather than linear, which has to stay unused until the marker at the end.
  ASSERT_EQ(server_.request("PUT", kPanLawPath, R"~({"panLaw":"constantPower45"})~").status, 200);
  const auto law = levels_.waitForState([](const json& message) { return message.contains("panLaw"); });
  ASSERT_TRUE(law);
  EXPECT_EQ(*law, (json{{"type", "state"}, {"panLaw", "constantPower45"}}));

  // One accepted jitter change and three refusals, none of which may reach the client. Silence
  // cannot be waited for, so the marker sent next has to arrive as the first settings message
  // after them.
  EXPECT_EQ(server_.request("PUT", kJitterPath, R"~({"targetMs":20,"maxMs":60})~").status, 200);
  EXPECT_EQ(server_.request("PUT", kMeteringPath, meteringBody("0", "1000", "3", "10", "2")).status, 400);
  EXPECT_EQ(server_.request("PUT", kPanLawPath, R"~({"panLaw":"none"})~").status, 400);
  EXPECT_EQ(server_.request("PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":0})~").status, 400);
  expectOnlyMarkerPushed();
}

TEST_F(APISettingsTest, EveryChangeIsStillInForceAfterARestart) {
  ASSERT_TRUE(server_.start());
  // Values that differ from the defaults, so a server that lost its file could not pass. 0.1 has
  // no exact binary form, and the byte comparison after the restart therefore also checks that it
  // comes back as 0.1 and not as a longer decimal.
  const std::string metering = meteringBody("20.0", "1000.0", "3.0", "10.0", "0.1");
  ASSERT_EQ(server_.request("PUT", kMeteringPath, metering).status, 200);
  ASSERT_EQ(server_.request("PUT", kPanLawPath, R"~({"panLaw":"constantPower45"})~").status, 200);
  ASSERT_EQ(server_.request("PUT", kJitterPath, R"~({"targetMs":20,"maxMs":60})~").status, 200);
  restart();
  EXPECT_EQ(get(kMeteringPath), metering);
  EXPECT_EQ(json::parse(get(kPanLawPath))["panLaw"], "constantPower45");
  EXPECT_EQ(get(kJitterPath), R"~({"targetMs":20,"maxMs":60})~");
}

TEST_F(APISettingsTest, AFailedSaveAnswersItsSentenceAndLeavesTheValuesTheFileAndTheClientsAsTheyWere) {
  startWithLevels();
  // Taken before the folder is moved away, as are the answers below, to have the state from before
  // the failed saves to compare with.
  const std::string before = settingsFile();
  const std::vector<std::string> paths = {kMeteringPath, kPanLawPath, kJitterPath};
  std::vector<std::string> answers;
  for (const auto& path : paths) answers.push_back(get(path));
  // A file where the settings folder was: no writer, root included, gets past it.
  const auto folder = server_.home() / ".zx4";
  // The running server keeps its values in force while the folder is renamed as a whole, so the
  // settings file itself is not touched and can be put back later.
  std::filesystem::rename(folder, server_.home() / "away");
  // The temporary stream is closed at the end of this statement, so the blocking file exists
  // before the first request goes out.
  std::ofstream(folder) << "not a folder";

  // Method, path and body of each change. The values are all within their ranges, so a 500 here
  // comes from the save and not from a check of the body.
  const std::vector<std::vector<std::string>> changes = {
      {"PUT", kMeteringPath, meteringBody("20", "1000", "3", "10", "2")},
      {"PATCH", kMeteringPath, R"~({"ppmIntegrationTimeMs":30})~"},
      {"PUT", kPanLawPath, R"~({"panLaw":"linear"})~"},
      {"PUT", kJitterPath, R"~({"targetMs":20,"maxMs":60})~"},
  };
  for (const auto& change : changes) {
    const std::string& path = change[1];
    const auto answer = server_.request(change[0], path, change[2]);
    EXPECT_EQ(answer.status, 500) << path;
    EXPECT_NE(answer.body.find("IO error: "), std::string::npos) << path << " " << answer.body;
    EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error")) << path;
  }
  // Asked while the folder is still blocked: a change that was applied in memory before its save
  // failed would show here.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(get(paths[i]), answers[i]) << paths[i];

  // The blocking file has to go first, because a folder cannot be renamed onto a regular file.
  std::filesystem::remove(folder);
  std::filesystem::rename(server_.home() / "away", folder);
  // Has to come before the marker, which is itself a saved change and rewrites the settings. The
  // marker in turn needs the folder back in place, or its own PUT would fail.
  EXPECT_EQ(settingsFile(), before);
  expectOnlyMarkerPushed();
}

// A FIFO would make an open wait for a writer that never comes: every state
// file is one here, and the server still boots, answers, and leaves them.
TEST_F(APISettingsTest, FifosInPlaceOfTheStateFilesNeitherHoldUpTheBootNorAreWrittenOver) {
  const auto folder = server_.home() / ".zx4";
  const std::vector<std::string> names = {"settings.json",  "buses.json",        "views.json",
                                          "hw-labels.json", "locations.json",    "audio-config.json",
                                          "tls.json",       "global-settings.json"};
  // Made before the server starts, so the boot is the first to meet them. mkfifo fails when the
  // name is already taken, so the assertion also makes sure that no regular file of that name was
  // there.
  for (const auto& name : names) ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
  ASSERT_TRUE(server_.start(test::kEngineStopped)) << server_.debugLog();
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
  for (const auto& name : names) {
    // symlink_status looks at the name itself without opening it or following a link. A save that
    // wrote a new file and renamed it over the FIFO would leave a regular file here and fail the
    // check.
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(folder / name))) << name;
  }
}

// A store whose file could not be read refuses every write, so the file is
// never written over: the answer names the file below the engine's folder,
// never by the home folder's absolute path, which the log keeps.
TEST_F(APISettingsTest, AWriteToAStoreThatCouldNotBeReadNamesTheFileBelowTheEnginesFolder) {
  const auto folder = server_.home() / ".zx4";
  // One store: its file in the settings folder, and a POST that would add an entry to it.
  struct Case {
    std::string file;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases{
      {"buses.json", "/api/buses", R"({"name":"Stage"})"},
      {"views.json", "/api/views", R"({"name":"Front"})"},
      {"hw-labels.json", "/api/hw-labels", R"({"name":"Mic","hwType":"input","hwIndex":0})"},
      {"locations.json", "/api/locations", R"({"name":"Hall","code":"HAL"})"},
  };
  for (const auto& c : cases) ASSERT_EQ(::mkfifo((folder / c.file).c_str(), 0600), 0) << c.file;
  ASSERT_TRUE(server_.start(test::kEngineStopped)) << server_.debugLog();
  for (const auto& c : cases) {
    const auto answer = server_.request("POST", c.target, c.body);
    EXPECT_EQ(answer.status, 500) << c.target << " " << answer.body;
    // For buses.json the answer must contain "~/.zx4/buses.json could not be read", the home
    // folder being shortened to a tilde.
    EXPECT_NE(answer.body.find("~/.zx4/" + c.file + " could not be read and was not moved aside; it is kept as it is"),
              std::string::npos)
        << answer.body;
    // Guards the rest of the sentence as well: the absolute path may not appear anywhere in the
    // body, while the next check wants exactly that path in the log.
    EXPECT_EQ(answer.body.find(server_.home().string()), std::string::npos) << answer.body;
    EXPECT_NE(server_.debugLog().find("file=" + (folder / c.file).string()), std::string::npos) << c.file;
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(folder / c.file))) << c.file;
  }
}

}  // namespace
}  // namespace zx4
