// The log and audit routes of the zx4 binary: the newest records of the log
// ring with their level, module and limit filters, the ring's state, and the
// audit trail of the mutating requests made just before.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/json_helpers.hpp"
#include "e2e/answer_pattern.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::matchesAnswer;

class APILogsTest : public test::APIServerTest {
 protected:
  json logs(const std::string& query) {
    const auto answer = server_.request("GET", "/api/logs" + query);
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << query;
    return json::parse(answer.body);
  }

  json audit(const std::string& query) {
    const auto answer = server_.request("GET", "/api/audit/recent" + query);
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << query;
    auto body = json::parse(answer.body);
    EXPECT_EQ(body["count"], body["entries"].size()) << query;
    return body;
  }

  // Every GET of the statistics adds one debug record to the ring.
  void addDebugRecords(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(server_.request("GET", "/api/stats").status, 200);
  }
};

TEST_F(APILogsTest, ARefusalLoggedEarlierIsFoundByLevelAndModuleAndWrittenInFull) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  ASSERT_EQ(server_.request("POST", "/api/tracks/create?location=Nowhere").status, 400);
  addDebugRecords(3);

  const auto found = logs("?level=INFO&module=AudioEngine&limit=500");
  ASSERT_FALSE(found.empty());
  std::uint64_t previousId = UINT64_MAX;
  bool refusal = false;
  for (const auto& record : found) {
    EXPECT_EQ(record["level"], "info") << record;
    EXPECT_LT(record["id"].get<std::uint64_t>(), previousId) << "newest first";
    previousId = record["id"];
    refusal = refusal || record["msg"] == "Track creation rejected (location)";
  }
  EXPECT_TRUE(refusal) << found;
  EXPECT_EQ(logs("?module=zx4"), json::array()) << "the module filter is case-sensitive";
  EXPECT_EQ(logs("?level=nonsense"), json::array());

  // The record as written: compact, keys in order, the time in UTC with
  // milliseconds, metadata as an object of texts.
  const auto debug = server_.request("GET", "/api/logs?level=debug&limit=500").body;
  const auto message = debug.find(R"("msg":"Getting performance stats")");
  ASSERT_NE(message, std::string::npos) << debug;
  const auto begin = debug.rfind(R"({"id":)", message);
  const auto end = debug.find("}}", message);
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << debug;
  const auto record = debug.substr(begin, end + 2 - begin);
  EXPECT_TRUE(matchesAnswer(record, R"({"id":<I>,"ts":"<I>-<I>-<I>T<I>:<I>:<I>.<I>Z","level":"debug",)"
                                    R"("module":"ZX4AudioEngine","msg":"Getting performance stats","meta":{}})"))
      << record;
  EXPECT_EQ(debug.front(), '[');
  EXPECT_EQ(debug.back(), ']');
}

TEST_F(APILogsTest, TheLimitIsClampedAndAnythingButANumberReadsTheDefault) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  addDebugRecords(1001);  // more than the ring holds, with whatever the boot logged

  struct Case {
    std::string query;
    std::size_t records;
  };
  const std::vector<Case> cases{
      {"", 100},          {"?limit=", 100},  {"?limit=abc", 100},   {"?limit=3x", 100},
      {"?limit=99999999999999999999", 100},  {"?limit=0", 1},       {"?limit=-7", 1},
      {"?limit=%2B3", 3}, {"?limit=+-3", 100}, {"?limit=--3", 100}, {"?limit=-", 100},
      {"?limit=-0", 1},   {"?limit=250", 250},   {"?limit=10000", 500},
      {"?limit=2&level=DEBUG", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(logs(c.query).size(), c.records) << c.query;

  const auto state = server_.request("GET", "/api/logs/stats");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Content-Type"), "application/json");
  ASSERT_TRUE(matchesAnswer(state.body, R"({"count":1000,"lastId":<I>,"capacity":1000})")) << state.body;
  EXPECT_GT(json::parse(state.body)["lastId"].get<std::uint64_t>(), 1000u);
}

TEST_F(APILogsTest, TheRingStateCountsWhatItHoldsWhileUnderItsCapacity) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  const auto state = json::parse(server_.request("GET", "/api/logs/stats").body);
  EXPECT_EQ(state["capacity"], 1000);
  EXPECT_LE(state["count"].get<std::uint64_t>(), state["lastId"].get<std::uint64_t>());
  EXPECT_LT(state["count"].get<std::uint64_t>(), 1000u);
  // Each record the ring holds is one it was given: the newest id is the
  // number of records made.
  const auto newest = logs("?limit=1");
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_GE(newest[0]["id"].get<std::uint64_t>(), state["lastId"].get<std::uint64_t>());
}

// Bus names are as long as a request's body allows, and each bus change
// logs every bus by name: the logs show the head of each name, so a loop
// of changes leaves the debug file and the log ring small.
TEST_F(APILogsTest, BusChangesWithMegabyteNamesKeepTheLogsSmall) {
  ASSERT_TRUE(server_.start());
  std::vector<std::string> buses;
  for (const char letter : {'a', 'b', 'c'}) {
    const auto created = server_.request("POST", "/api/buses", R"({"name":")" + std::string(1000000, letter) + R"("})");
    ASSERT_EQ(created.status, 201) << created.body.substr(0, 200);
    buses.push_back(json::parse(created.body)["id"]);
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& bus : buses) {
      const auto added = server_.request("POST", "/api/buses/" + bus + "/sources", R"({"trackId":1})");
      ASSERT_EQ(added.status, 201) << added.body.substr(0, 200);
      const std::string send = json::parse(added.body)["id"];
      ASSERT_EQ(server_.request("DELETE", "/api/buses/" + bus + "/sources/" + send).status, 200);
    }
  }

  const std::string shownName = std::string(2048, 'c') + "[cut from 1000000 bytes]";
  std::string ring;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ring = server_.request("GET", "/api/logs?limit=500").body;
  } while (ring.find(shownName) == std::string::npos && std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(ring.find(R"("busName":")" + shownName + '"'), std::string::npos) << ring.substr(0, 2000);
  constexpr std::uintmax_t kSmall = 4 * 1024 * 1024;
  EXPECT_LT(ring.size(), kSmall);
  const std::string debug = server_.debugLog();
  EXPECT_NE(debug.find("busName=" + shownName + ' '), std::string::npos);
  EXPECT_LT(debug.size(), kSmall);
}

TEST_F(APILogsTest, TheAuditTrailShowsAPostJustMadeWithThePeerAddress) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  ASSERT_EQ(server_.request("POST", "/api/stats/reset?from=audit").status, 200);

  const auto answer = server_.request("GET", "/api/audit/recent");
  ASSERT_EQ(answer.status, 200);
  // The path keeps its query and, as the audit file writes it, "\/" for "/".
  EXPECT_NE(answer.body.find(R"("path":"\/api\/stats\/reset?from=audit")"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.rfind(R"({"entries":[{)", 0), 0u) << answer.body;
  const auto body = audit("");
  ASSERT_FALSE(body["entries"].empty());
  const auto& last = body["entries"].back();
  EXPECT_EQ(last["method"], "POST");
  EXPECT_EQ(last["path"], "/api/stats/reset?from=audit");
  EXPECT_EQ(last["status"], 200);
  EXPECT_EQ(last["ip"], "127.0.0.1");
  EXPECT_TRUE(last["durationMs"].is_number_integer());
  EXPECT_TRUE(matchesAnswer(last["ts"], "<I>-<I>-<I>T<I>:<I>:<I>Z")) << last["ts"];
  // Reads are not audited.
  for (const auto& entry : body["entries"]) EXPECT_EQ(entry["method"], "POST") << entry;
}

TEST_F(APILogsTest, ALineCutShortInTheAuditFileHidesOnlyItself) {
  // Today's file as a crash in the middle of a write leaves it: a record,
  // then a line that ends inside a two-byte character.
  std::filesystem::create_directories(server_.home() / ".zx4" / "audit");
  const auto today = JSONHelpers::iso8601Basic(std::chrono::system_clock::now()).substr(0, 10);
  std::ofstream(server_.home() / ".zx4" / "audit" / ("audit-" + today + ".log"), std::ios::binary)
      << R"({"ts":")" << today << R"(T00:00:00Z","method":"POST","path":"\/earlier","status":200,)"
      << R"("durationMs":1,"ip":"127.0.0.1"})" << "\n"
      << R"({"ts":")" << today << R"(T00:00:01Z","method":"POST","path":"\/torn","userAgent":"caf)" << '\xC3';
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  ASSERT_EQ(server_.request("POST", "/api/stats/reset").status, 200);

  std::vector<std::string> paths;
  const auto body = audit("");
  for (const auto& entry : body["entries"]) paths.push_back(entry["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/earlier", "/api/stats/reset"}));
}

TEST_F(APILogsTest, TheAuditSinceAndLimitFiltersKeepTheNewestRecords) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  for (const char* tag : {"one", "two", "three"}) {
    ASSERT_EQ(server_.request("POST", std::string("/api/stats/reset?tag=") + tag).status, 200);
  }
  const auto paths = [&](const std::string& query) {
    std::vector<std::string> found;
    const auto body = audit(query);
    for (const auto& entry : body["entries"]) found.push_back(entry["path"]);
    return found;
  };
  const std::vector<std::string> all{"/api/stats/reset?tag=one", "/api/stats/reset?tag=two",
                                     "/api/stats/reset?tag=three"};
  struct Case {
    std::string query;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"", all},
      {"?limit=2", {all[1], all[2]}},
      {"?limit=0", {all[2]}},
      {"?limit=-3", {all[2]}},
      {"?limit=abc", all},
      {"?limit=%2B-1", all},
      {"?limit=", all},
      {"?limit=5000", all},
      {"?since=2000-01-01T00%3A00%3A00Z", all},
      {"?since=", all},
      {"?since=9999", {}},
      {"?since=2000-01-01T00:00:00Z&limit=1", {all[2]}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.query), c.paths) << c.query;
  EXPECT_EQ(server_.request("GET", "/api/audit/recent?since=9999").body, R"({"entries":[],"count":0})");
}

}  // namespace
}  // namespace zx4
