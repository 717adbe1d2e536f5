// The audit file of the zx4 binary under what a client or a stray file can
// do to it: a day file that is not a regular file of its own, before the
// start or hard-linked while the server runs, paths as long
// as a request head allows, a day file far larger than its tail, one at its
// size bound, and floods of requests that no route takes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json_helpers.hpp"
#include "support/api_server.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The bound on a day file, as the README gives it.
constexpr std::uintmax_t kDayFileBound = 64 * 1024 * 1024;

std::string today() { return JSONHelpers::iso8601Basic(std::chrono::system_clock::now()).substr(0, 10); }

// A line as the server writes it, made at `second` past midnight.
std::string record(const std::string& path, int second = 0) {
  return R"({"ts":")" + today() + "T00:00:0" + std::to_string(second) + R"(Z","method":"POST","path":")" + path +
         R"(","status":200,"durationMs":1,"ip":"127.0.0.1"})" + "\n";
}

std::string contents(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

class APIAuditTest : public test::APIServerTest {
 protected:
  static fs::path folder(const test::APIServer& server) { return server.home() / ".zx4" / "audit"; }
  static fs::path dayFile(const test::APIServer& server) { return folder(server) / ("audit-" + today() + ".log"); }

  // A day file of `size` bytes that ends with `tail`: a hole (no disk taken)
  // before it.
  void plantDayFile(std::uintmax_t size, const std::string& tail) {
    fs::create_directories(folder(server_));
    std::ofstream(dayFile(server_), std::ios::binary) << "";
    fs::resize_file(dayFile(server_), size - tail.size());
    std::ofstream(dayFile(server_), std::ios::binary | std::ios::app) << tail;
  }

  static json recent(test::APIServer& server, const std::string& query = "") {
    const auto answer = server.request("GET", "/api/audit/recent" + query);
    EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
    return json::parse(answer.status == 200 ? answer.body : R"({"entries":[],"count":0})");
  }
  static std::vector<std::string> paths(const json& answer) {
    std::vector<std::string> found;
    for (const auto& entry : answer["entries"]) found.push_back(entry["path"]);
    return found;
  }
};

// Each request is answered (the client gives up after a bounded wait rather
// than hang), nothing reaches what the name leads to or is read from it, the
// thing at the name is left as it was, and the operator is told once.
TEST_F(APIAuditTest, ADayFileThatIsNotARegularFileOfItsOwnIsLeftAloneAndNeverWaitedOn) {
  test::TemporaryFolder outside("zx4-audit-outside");
  const fs::path target = outside / "target.log";
  const std::string kept = record("\\/elsewhere");
  const std::string notRegular = "Audit file is not a regular file";
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // false: the system refuses it here
    fs::file_type type;
    std::string told;
  };
  const std::vector<Case> cases{
      {"a link to a file elsewhere",
       [&](const fs::path& day) {
         std::ofstream(target) << kept;
         return ::symlink(target.c_str(), day.c_str()) == 0;
       },
       fs::file_type::symlink, notRegular},
      {"a second name of a file elsewhere",
       [&](const fs::path& day) {
         std::ofstream(target) << kept;
         return ::link(target.c_str(), day.c_str()) == 0;
       },
       fs::file_type::regular, "Audit file has more than one link"},
      {"a FIFO", [](const fs::path& day) { return ::mkfifo(day.c_str(), 0600) == 0; }, fs::file_type::fifo,
       notRegular},
      {"a zero device",
       [](const fs::path& day) { return ::mknod(day.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
       fs::file_type::character, notRegular},
      {"a folder", [](const fs::path& day) { return fs::create_directory(day); }, fs::file_type::directory,
       notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::APIServer server;
    fs::create_directories(folder(server));
    if (!c.plant(dayFile(server))) {
      ADD_FAILURE() << "cannot plant " << c.name;
      continue;
    }
    ASSERT_TRUE(server.start(test::kEngineStopped));

    EXPECT_EQ(server.request("POST", "/api/stats/reset?first").status, 200);
    EXPECT_EQ(recent(server), json::parse(R"({"entries":[],"count":0,"dropped":1})"));
    EXPECT_EQ(server.request("POST", "/api/stats/reset?second").status, 200);
    EXPECT_EQ(recent(server)["dropped"], 2);

    EXPECT_EQ(fs::symlink_status(dayFile(server)).type(), c.type);
    if (fs::exists(target)) {
      EXPECT_EQ(contents(target), kept);
    }
    fs::remove(target);
    const auto log = server.debugLog();
    const auto refused = log.find(c.told);
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_EQ(log.find(c.told, refused + 1), std::string::npos) << log;
  }
}

// A second name given to the day file while the server writes it: the
// records after it are dropped and counted, none reaches the file through
// either name, and the operator is told once.
TEST_F(APIAuditTest, ADayFileHardLinkedWhileTheServerRunsIsWrittenNoMore) {
  test::TemporaryFolder outside("zx4-audit-outside");
  const fs::path second = outside / "second.log";
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  ASSERT_EQ(server_.request("POST", "/api/stats/reset?before").status, 200);
  ASSERT_EQ(paths(recent(server_)), std::vector<std::string>{"/api/stats/reset?before"});
  const std::string written = contents(dayFile(server_));
  ASSERT_EQ(::link(dayFile(server_).c_str(), second.c_str()), 0);

  EXPECT_EQ(server_.request("POST", "/api/stats/reset?after").status, 200);
  EXPECT_EQ(server_.request("POST", "/api/stats/reset?again").status, 200);
  EXPECT_EQ(recent(server_)["dropped"], 2);
  EXPECT_EQ(contents(second), written);
  const auto log = server_.debugLog();
  const std::string told = "Audit file has more than one link";
  const auto refused = log.find(told);
  EXPECT_NE(refused, std::string::npos) << log;
  EXPECT_EQ(log.find(told, refused + 1), std::string::npos) << log;
}

TEST_F(APIAuditTest, ALongPathIsCutWithAMarkThatSaysHowLongItWas) {
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  // Both within the 32 KiB a request head may take.
  const std::string path = "/api/stats/reset?tag=" + std::string(20000, 'a');
  const std::string agent = "agent/" + std::string(8000, 'b');
  ASSERT_EQ(server_.request("POST", path, "", {{"User-Agent", agent}}).status, 200);
  ASSERT_EQ(server_.request("POST", "/api/stats/reset?tag=short", "", {{"User-Agent", "curl/8"}}).status, 200);

  const auto entries = recent(server_)["entries"];
  ASSERT_EQ(entries.size(), 2u) << entries;
  EXPECT_EQ(entries[0]["path"], path.substr(0, 2048) + "[cut from 20021 bytes]");
  EXPECT_EQ(entries[0]["userAgent"], agent.substr(0, 2048) + "[cut from 8006 bytes]");
  EXPECT_EQ(entries[1]["path"], "/api/stats/reset?tag=short");
  EXPECT_EQ(entries[1]["userAgent"], "curl/8");
  EXPECT_LT(fs::file_size(dayFile(server_)), 8192u);
}

// Gigabytes before the newest records (a hole, so no disk is taken): the
// answer needs only the tail, whatever lies before it. A file that large
// (written before its size was bounded) takes no more records.
TEST_F(APIAuditTest, TheRecentRecordsAreReadFromTheTailOfAHugeDayFile) {
  std::string tail = "\n";
  for (int i = 0; i < 5; ++i) tail += record(R"(\/planted\/)" + std::to_string(i), i);
  plantDayFile(std::uintmax_t{64} * 1024 * 1024 * 1024, tail);
  ASSERT_TRUE(server_.start(test::kEngineStopped));

  EXPECT_EQ(paths(recent(server_, "?limit=2")), (std::vector<std::string>{"/planted/3", "/planted/4"}));
  EXPECT_EQ(paths(recent(server_, "?since=" + today() + "T00:00:02Z")),
            (std::vector<std::string>{"/planted/3", "/planted/4"}));
  EXPECT_EQ(recent(server_)["count"], 5);

  ASSERT_EQ(server_.request("POST", "/api/stats/reset").status, 200);
  const auto answer = recent(server_, "?limit=1");
  EXPECT_EQ(paths(answer), (std::vector<std::string>{"/planted/4"}));
  EXPECT_EQ(answer["dropped"], 1);
}

// A day file with room for one more record (about 130 bytes) takes it and
// then no more; the requests are answered all the same, and the drops are
// counted.
TEST_F(APIAuditTest, ADayFileStopsGrowingAtItsBound) {
  plantDayFile(kDayFileBound - 200, "\n");
  ASSERT_TRUE(server_.start(test::kEngineStopped));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(server_.request("POST", "/api/stats/reset?tag=" + std::to_string(i)).status, 200);
  }

  EXPECT_LE(fs::file_size(dayFile(server_)), kDayFileBound);
  const auto answer = recent(server_);
  EXPECT_EQ(paths(answer), (std::vector<std::string>{"/api/stats/reset?tag=0"}));
  EXPECT_EQ(answer["dropped"], 3);
  const auto log = server_.debugLog();
  const auto full = log.find("Audit file full");
  EXPECT_NE(full, std::string::npos) << log;
  EXPECT_EQ(log.find("Audit file full", full + 1), std::string::npos) << log;
}

// Requests that no route ran (none matched, or the Origin was foreign), each
// record as long as the cut fields make it, flood a day file that has a
// little more room than their share of a day: they take their share and no
// more, and the operator's write after them is on record. That write's
// record is the longest of all ("/" is written "\/", and its path has the
// most), so a day file that took the whole flood would have no room for it.
TEST_F(APIAuditTest, AFloodOfRefusedRequestsLeavesRoomForTheWritesAfterIt) {
  constexpr std::uintmax_t kRefusalShare = kDayFileBound / 16;
  constexpr std::uintmax_t kRoom = 64 * 1024;
  const std::string slashes(3000, '/');
  const test::Fields agent{{"User-Agent", slashes}};
  struct Case {
    const char* name;
    std::string target;
    test::Fields fields;
    int status;
  };
  const std::vector<Case> cases{
      {"no route", "/api/no-such-route-at-all" + slashes, agent, 404},
      {"a foreign origin", "/api/stats/reset?foreign-origin" + slashes,
       {agent.front(), {"Origin", "http://elsewhere.example"}}, 403},
  };
  // About 8 KiB each.
  constexpr std::uintmax_t kFlood = (kRefusalShare + kRoom) / 8000 + 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::APIServer server;
    fs::create_directories(folder(server));
    std::ofstream(dayFile(server), std::ios::binary) << "";
    fs::resize_file(dayFile(server), kDayFileBound - kRefusalShare - kRoom);
    ASSERT_TRUE(server.start(test::kEngineStopped));

    test::HTTPTestClient client("127.0.0.1", test::kApiPort);
    for (std::uintmax_t i = 0; i < kFlood; ++i) {
      ASSERT_EQ(client.request("POST", c.target, "", c.fields).status, c.status);
    }
    ASSERT_EQ(server.request("POST", "/api/stats/reset?" + slashes, "", agent).status, 200);

    const auto answer = recent(server, "?limit=1");
    ASSERT_EQ(answer["count"], 1) << answer;
    EXPECT_EQ(answer["entries"][0]["status"], 200);
    EXPECT_GT(answer.value("dropped", 0), 0);
    EXPECT_NE(server.debugLog().find("Audit share of refused requests full"), std::string::npos);
  }
}

}  // namespace
}  // namespace zx4
