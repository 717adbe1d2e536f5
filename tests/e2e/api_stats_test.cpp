// The statistics family of the zx4 binary: the indented statistics object,
// the compact diagnostics object, the legacy CPU object and the two resets,
// on a running engine and on one that never started. The figures vary with
// the machine, so they are checked by form; everything else byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/answer_pattern.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::matchesAnswer;

// The layout is matched with its four-space indentation, key order and line breaks, and it ends at
// the closing brace without a newline. The two memory figures are literal text rather than
// placeholders, so an answer that reported real memory use would fail here.
const std::string kStatistics =
    "{\n"
    "    \"status\": \"ok\",\n"
    "    \"cpu\": {\n"
    "        \"usagePercent\": <F>,\n"
    "        \"processCpuPercent\": <N1>,\n"
    "        \"lastCallbackMs\": <F>,\n"
    "        \"maxCallbackMs\": <F>,\n"
    "        \"budgetOverruns\": <I>\n"
    "    },\n"
    "    \"memory\": {\n"
    "        \"usedMB\": 0.0,\n"
    "        \"peakMB\": 0.0\n"
    "    }\n"
    "}";

// One signal object, reused nine times in kHealth: seven under "signals" and two under
// "indicators". These strings are built at start-up in the order they are defined, so kSignal has
// to stay above kHealth, and kCounts above kWindowed.
const std::string kSignal = R"({"level":<L>,"detail":<S>})";
const std::string kHealth = R"({"level":<L>,"reason":<S>,"detail":<S>,"signals":{"device":)" + kSignal +
                            R"(,"subDevices":)" + kSignal + R"(,"sampleRate":)" + kSignal +
                            R"(,"renderErrors":)" + kSignal + R"(,"callbackRate":)" + kSignal +
                            R"(,"dropouts":)" + kSignal + R"(,"dspLoad":)" + kSignal +
                            R"(},"indicators":{"processCpu":)" + kSignal + R"(,"buffer":)" + kSignal + "}}";
const std::string kCounts = R"({"s5":<I>,"m1":<I>,"m5":<I>,"all":<I>})";
// Gaps, xruns and render errors share the whole-number windows of kCounts. Jitter has the same
// four windows but its own placeholder, so it is spelled out.
const std::string kWindowed = R"({"jitter":{"s5":<D2>,"m1":<D2>,"m5":<D2>,"all":<D2>},"gaps":)" + kCounts +
                              R"(,"xruns":)" + kCounts + R"(,"renderErrors":)" + kCounts + "}";

// The diagnostics object around the figures `head` gives for the running
// flag, the rate, the buffer and the budget.
std::string diagnosticsAnswer(const std::string& head, const std::string& budget) {
  // `head` is an object left open: it starts with a brace and ends after its last value, with no
  // comma. This line adds the comma and the end of the expression closes the object. `budget` goes
  // in bare, so it can be a figure such as 10.67 or a placeholder such as <D2>.
  return head + R"(,"callback":{"count":<I>,"lastDurationMs":<D2>,"maxDurationMs":<D2>,"budgetMs":)" + budget +
         R"(,"cpuPercent":<D1>,"maxJitterMs":<D2>},"processCpuPercent":<N1>,)"
         R"("xruns":{"total":<I>,"sampleTimeGaps":<I>,"budgetOverruns":<I>},"health":)" +
         kHealth + R"(,"audioUnitRenderErrors":{"count":<I>,"lastStatus":<SI>},"windowed":)" + kWindowed + "}";
}

// Unlike the compact diagnostics object, this one has a space after each colon and comma. The text
// is compared as it stands, so the spacing is part of the contract.
const std::string kLegacy =
    R"({"status": "ok", "cpuUsagePercent": <F>, "lastCallbackDurationMs": <F>, )"
    R"("maxCallbackDurationMs": <F>, "budgetOverrunCount": <I>})";
const std::string kResetDone = R"({"status": "ok", "reset": true})";

// One request and the layout its body must have. There is no status field because expectForms
// requires 200 for each case.
struct FormCase {
  std::string method;
  std::string target;
  std::string answer;  // with placeholders for the figures
};

// Sends the cases in the order given, so a reset placed in the list acts on what follows it. The
// checks are EXPECT, not ASSERT: one bad route does not hide the others, and a mismatch prints the
// whole body.
void expectForms(test::APIServer& server, const std::vector<FormCase>& cases) {
  for (const auto& c : cases) {
    const auto answer = server.request(c.method, c.target);
    EXPECT_EQ(answer.status, 200) << c.method << " " << c.target;
    // The header is compared whole, so an added charset parameter would fail.
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.target;
    EXPECT_TRUE(matchesAnswer(answer.body, c.answer)) << c.method << " " << c.target << "\n" << answer.body;
  }
}

class APIStatsTest : public test::APIServerTest {};

TEST_F(APIStatsTest, EveryRouteAnswersItsLayoutOnARunningEngine) {
  ASSERT_TRUE(server_.start());
  // The built-in interface runs 512 frames at 48 kHz: a 10.67 ms budget.
  const std::string running = R"({"running":true,"sampleRate":48000,"bufferSize":512)";
  expectForms(server_, {
                           {"GET", "/api/stats", kStatistics},
                           {"GET", "/api/engine/diagnostics", diagnosticsAnswer(running, "10.67")},
                           {"GET", "/api/cpu/stats", kLegacy},
                           {"POST", "/api/stats/reset", kResetDone},
                           {"POST", "/api/engine/diagnostics/reset", kResetDone},
                           // Neither reads a query or a body.
                           {"GET", "/api/stats?verbose=1", kStatistics},
                           {"POST", "/api/stats/reset?all=1", kResetDone},
                       });
  // The render thread counts its callbacks; waited for, not timed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::uint64_t callbacks = 0;
  // The count starts at zero, so at least one request is made before the deadline can matter. On a
  // time-out the count is still zero, and the check after the loop reports it.
  while (callbacks == 0 && std::chrono::steady_clock::now() < deadline) {
    const auto diagnostics = json::parse(server_.request("GET", "/api/engine/diagnostics").body);
    callbacks = diagnostics["callback"]["count"].get<std::uint64_t>();
    if (callbacks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(callbacks, 0u);
}

TEST_F(APIStatsTest, AnEngineThatNeverRanAnswersStoppedWithEmptyFigures) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  // The buffer size is matched by form here, unlike on the running engine. The budget follows from
  // the buffer size, so the case below passes a placeholder for it too.
  const std::string stopped = R"({"running":false,"sampleRate":48000,"bufferSize":<I>)";
  // The legacy layout again, with zeros where kLegacy has placeholders, so these figures are
  // checked exactly.
  const std::string idle = R"({"status": "ok", "cpuUsagePercent": 0.0, "lastCallbackDurationMs": 0.0, )"
                           R"("maxCallbackDurationMs": 0.0, "budgetOverrunCount": 0})";
  expectForms(server_, {
                           {"GET", "/api/engine/diagnostics", diagnosticsAnswer(stopped, "<D2>")},
                           {"GET", "/api/cpu/stats", idle},
                           {"POST", "/api/engine/diagnostics/reset", kResetDone},
                       });
  // Read after the reset that ended the list above, so the zeros below describe the state a reset
  // leaves.
  const auto diagnostics = json::parse(server_.request("GET", "/api/engine/diagnostics").body);
  EXPECT_EQ(diagnostics["health"]["level"], "stopped");
  EXPECT_EQ(diagnostics["callback"]["count"], 0);
  // Parsed values compare without regard to key order; the order was already checked by the layout
  // above.
  EXPECT_EQ(diagnostics["xruns"], json::parse(R"({"total":0,"sampleTimeGaps":0,"budgetOverruns":0})"));
  EXPECT_EQ(diagnostics["audioUnitRenderErrors"], json::parse(R"({"count":0,"lastStatus":0})"));
  // Nothing renders, so after the reset every window reads zero.
  const json zeros = json::parse(R"({"s5":0,"m1":0,"m5":0,"all":0})");
  // The zeros are integers while jitter is a decimal figure. The JSON library compares numbers by
  // value, so 0.0 equals 0 and one object serves all four groups.
  EXPECT_EQ(diagnostics["windowed"], (json{{"jitter", zeros}, {"gaps", zeros}, {"xruns", zeros},
                                          {"renderErrors", zeros}}));
  const auto statistics = server_.request("GET", "/api/stats").body;
  // The comma and line break belong to the search: without them 0.05 would match as well. The
  // overrun count is the last member of its object, so only a line break follows it.
  EXPECT_NE(statistics.find("\"maxCallbackMs\": 0.0,\n"), std::string::npos) << statistics;
  EXPECT_NE(statistics.find("\"budgetOverruns\": 0\n"), std::string::npos) << statistics;
}

TEST_F(APIStatsTest, StatisticsRoutesLogTheirDebugRecordsWithoutMetadata) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  for (const char* target : {"/api/stats", "/api/cpu/stats", "/api/engine/diagnostics"}) {
    ASSERT_EQ(server_.request("GET", target).status, 200) << target;
  }
  for (const char* target : {"/api/stats/reset", "/api/engine/diagnostics/reset"}) {
    ASSERT_EQ(server_.request("POST", target).status, 200) << target;
  }
  const auto records = json::parse(server_.request("GET", "/api/logs?level=debug&limit=500").body);
  // The texts stand in the order of the requests above. The two diagnostics routes have no text of
  // their own here, and if one of them logged a text from this list, the extra entry would break
  // the final comparison.
  const std::vector<std::string> routeTexts{"Getting performance stats", "Getting CPU stats (legacy endpoint)",
                                            "Resetting performance stats"};
  std::vector<std::string> messages;  // oldest first
  for (const auto& record : records) {
    const auto message = record["msg"].get<std::string>();
    // Records of other origin, such as those of the start-up, are passed over.
    if (std::find(routeTexts.begin(), routeTexts.end(), message) == routeTexts.end()) continue;
    // The log answers newest first, so inserting each message at the front restores the order of
    // the requests.
    messages.insert(messages.begin(), message);
    EXPECT_EQ(record["module"], "ZX4AudioEngine") << message;
    EXPECT_EQ(record["meta"], json::object()) << message;
  }
  EXPECT_EQ(messages, routeTexts);
}

}  // namespace
}  // namespace zx4
