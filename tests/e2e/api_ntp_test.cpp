// The NTP, time and sync settings routes of the zx4 binary against a fake
// SNTP server on 127.0.0.1 port 123 inside the suite's private network: a
// sync moves the corrected clock that "/api/time/now" and recording file
// names read, bad replies leave it alone, a silent server times out, and
// switching sync off drops the correction.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json_helpers.hpp"
#include "support/api_server.hpp"
#include "support/fake_ntp_server.hpp"
#include "support/route_cases.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Reply = test::FakeNTPServer::Reply;

// The interval is sixty minutes, so once the exchange started by the settings change is over, the
// periodic sync stays quiet for the length of a test and later exchanges are the ones a test asks
// for.
constexpr const char* kLoopbackSync = R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":60,"ntpEnabled":true})";
// Held in milliseconds so that count() gives 864000000, the unit "offsetMs" is reported in.
constexpr auto kTenDays = std::chrono::milliseconds(std::chrono::hours(240));
// 365 days with no leap days, so 40 of these fall about ten days short of 40 calendar years. That
// is close enough for offsets that only have to lie far outside the accepted range.
constexpr auto kYear = std::chrono::milliseconds(std::chrono::hours(24 * 365));
constexpr const char* kNoHost =
    R"({"error":"Invalid NTP server: give a host name or an IP address (letters, digits, '.', '-', ':')."})";

// "2026-12-14T07:04:40.123Z" as a time point.
Clock::time_point parseIso(const std::string& text) {
  // The fraction is read as a whole number of milliseconds, so the text needs exactly three digits
  // there: ".123" gives 123, but ".5" would give 5 and not 500.
  std::tm calendar{};
  int milliseconds = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &calendar.tm_year, &calendar.tm_mon, &calendar.tm_mday,
              &calendar.tm_hour, &calendar.tm_min, &calendar.tm_sec, &milliseconds);
  // A tm counts years from 1900 and months from 0: 2026 becomes 126 and month 12 becomes 11.
  calendar.tm_year -= 1900;
  calendar.tm_mon -= 1;
  // timegm reads the fields as UTC, which the "Z" stands for; mktime would shift the result by the
  // local zone's offset.
  return Clock::from_time_t(timegm(&calendar)) + std::chrono::milliseconds(milliseconds);
}

// "YYYYMMDD" in the local time zone, as file names write it.
std::string localDate(Clock::time_point time) {
  // The zone is that of the test process, so the result matches a file name only while zx4 runs in
  // the same zone.
  const std::time_t seconds = Clock::to_time_t(time);
  std::tm calendar{};
  localtime_r(&seconds, &calendar);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &calendar);
  return text;
}

class APINtpTest : public test::APIServerTest {
 protected:
  // The fake has to listen before a test starts zx4, because a boot with sync on asks its server
  // without being told to.
  void SetUp() override {
    APIServerTest::SetUp();
    // A skip in the base set-up only returns from that function, so it has to be checked here
    // before port 123 is taken.
    if (IsSkipped()) return;
    fake_ = std::make_unique<test::FakeNTPServer>(123);
    ASSERT_TRUE(fake_->listening());
  }

  // Starts zx4 syncing with the fake.
  void startSyncingWithFake() {
    ASSERT_TRUE(server_.start());
    // Saving these settings starts an exchange at once, so a test sets the fake's offset or reply
    // before it calls this helper.
    ASSERT_EQ(server_.request("PUT", "/api/sync/settings", kLoopbackSync).status, 200);
  }

  // Made anew for each test, and left null when the base set-up skipped it.
  std::unique_ptr<test::FakeNTPServer> fake_;
};

// The same ten-day offset is refused when the correction is automatic and accepted when a user
// asks for the sync. Ten days also puts the corrected date on another calendar day, so a file name
// made from the uncorrected clock cannot pass by accident.
TEST_F(APINtpTest, AManualSyncMovesTheCorrectedClockThatTimeAndFileNamesRead) {
  fake_->setOffset(kTenDays);
  startSyncingWithFake();
  // The exchange the settings change starts is refused: ten days is too far
  // for an automatic correction.
  EXPECT_EQ(json::parse(server_.request("GET", "/api/time/now").body)["synced"], false);

  // Taken before the request, as the earliest moment at which the success record can have been
  // stamped.
  const auto syncStart = Clock::now();
  const auto synced = server_.request("POST", "/api/ntp/sync");
  ASSERT_EQ(synced.status, 200) << synced.body;
  const json status = json::parse(synced.body);
  EXPECT_EQ(status["synced"], true);
  EXPECT_EQ(status["server"], "127.0.0.1");
  EXPECT_FALSE(status.contains("error"));
  const double offsetMs = status["offsetMs"];
  // The fake stamps its two times at once: the measurement is off by at most
  // half the round trip.
  const double errorBoundMs = status["rttMs"].get<double>() / 2.0 + 1.0;
  // With a round trip of 4 ms the bound is 4 / 2 + 1 = 3 ms; the added millisecond leaves room for
  // rounding.
  EXPECT_LE(std::abs(offsetMs - kTenDays.count()), errorBoundMs);

  // The server reads its clock somewhere between these two readings, so its answer must lie
  // between both, each moved by ten days and widened by the slack.
  const auto before = Clock::now();
  const json now = json::parse(server_.request("GET", "/api/time/now").body);
  const auto after = Clock::now();
  EXPECT_EQ(now["synced"], true);
  EXPECT_EQ(now["offsetMs"], offsetMs);
  // The cast drops the fraction and the 2 ms make up for it and for times written in whole
  // milliseconds: a bound of 3.5 becomes 3 + 2 = 5 ms.
  const auto slack = std::chrono::milliseconds(static_cast<long>(errorBoundMs) + 2);
  EXPECT_GE(parseIso(now["time"]), before + kTenDays - slack);
  EXPECT_LE(parseIso(now["time"]), after + kTenDays + slack);

  // The preview needs a track to have a row to show.
  ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201);
  // The date is taken before and after the request, since midnight may pass in between; either one
  // is then right.
  const auto early = localDate(Clock::now() + kTenDays);
  // The pattern decodes to "{date}_{track}", which puts the date at the front of the name, where
  // starts_with looks for it.
  const json preview =
      json::parse(server_.request("GET", "/api/recording/filename-preview?pattern=%7Bdate%7D_%7Btrack%7D").body);
  const auto late = localDate(Clock::now() + kTenDays);
  ASSERT_FALSE(preview["rows"].empty()) << preview.dump();
  const std::string name = preview["rows"][0]["filename"];
  EXPECT_TRUE(name.starts_with(early) || name.starts_with(late)) << name;

  // The debug file and "/api/logs" stamp the record of the sync with the
  // same corrected time.
  const std::string success = "] [info] [ZX4AudioEngine] NTP sync successful ";
  // The text starts with the bracket that closes the time stamp, so the position found is the
  // stamp's end, and the nearest "[" before it is the stamp's start.
  const std::string log = server_.debugLog();
  const auto line = log.find(success);
  ASSERT_NE(line, std::string::npos) << log;
  const auto stampStart = log.rfind('[', line) + 1;
  const std::string fileStamp = log.substr(stampStart, line - stampStart);
  // The stamps are compared as text. That works because their fields have fixed widths and run
  // from the year down to the milliseconds, so alphabetical order is time order.
  EXPECT_GE(fileStamp, JSONHelpers::iso8601(syncStart + kTenDays - slack)) << fileStamp;
  // The sync had already answered when "before" was read, so its record cannot be later than that.
  EXPECT_LE(fileStamp, JSONHelpers::iso8601(before + kTenDays + slack)) << fileStamp;
  const json records = json::parse(server_.request("GET", "/api/logs?limit=500").body);
  const auto record = std::find_if(records.begin(), records.end(),
                                   [](const json& each) { return each["msg"] == "NTP sync successful"; });
  ASSERT_NE(record, records.end()) << records.dump();
  EXPECT_EQ((*record)["ts"], fileStamp);

  // Switching sync off drops the correction.
  ASSERT_EQ(server_.request("PATCH", "/api/sync/settings", R"({"ntpEnabled":false})").status, 200);
  const json off = json::parse(server_.request("GET", "/api/time/now").body);
  EXPECT_EQ(off["synced"], false);
  EXPECT_EQ(off["offsetMs"], 0.0);
  // An upper bound is enough: a correction still in force would put this time ten days ahead.
  EXPECT_LE(parseIso(off["time"]), Clock::now() + 1s);
  const json offStatus = json::parse(server_.request("GET", "/api/ntp/status").body);
  // With sync off the status leaves the two measurements out, while "/api/time/now" reports an
  // offset of 0.
  EXPECT_FALSE(offStatus.contains("offsetMs") || offStatus.contains("rttMs")) << offStatus.dump();
}

TEST_F(APINtpTest, AServerTimeFarFromTheLocalClockIsRefusedByEveryRoute) {
  // Each refusal text starts with ")" because the message first gives the server's time in
  // brackets; that time changes from run to run, so only the texts around it are compared.
  struct Case {
    const char* name;
    std::chrono::milliseconds offset;
    const char* refusal;
  };
  // Forty years ahead lies in the next NTP era: read in the wrong era it
  // would be 1930.
  const Case cases[] = {
      {"31 years behind", -31 * kYear, ") is earlier than this program was written; the local clock is kept. "},
      {"40 years ahead", 40 * kYear, ") is more than a year away from the local clock; the local clock is kept. "},
  };
  // Periodic sync off: only the requests below ask the fake.
  ASSERT_TRUE(server_.start());
  ASSERT_EQ(server_.request("PUT", "/api/sync/settings",
                            R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":60,"ntpEnabled":false})")
                .status,
            200);
  for (const auto& each : cases) {
    fake_->setOffset(each.offset);
    const auto tested = server_.request("GET", "/api/ntp/test?server=127.0.0.1");
    EXPECT_EQ(tested.status, 503) << each.name << " " << tested.body;
    const json test = json::parse(tested.body);
    EXPECT_EQ(test["success"], false) << each.name;
    const std::string error = test.value("error", "");
    EXPECT_TRUE(error.starts_with("The server's time (")) << error;
    EXPECT_NE(error.find(each.refusal), std::string::npos) << error;

    const auto synced = server_.request("POST", "/api/ntp/sync");
    EXPECT_EQ(synced.status, 503) << each.name << " " << synced.body;
    EXPECT_EQ(json::parse(synced.body)["synced"], false) << each.name;
    // The status is asked for again because the refusal must be remembered, not just returned by
    // the sync request.
    const json status = json::parse(server_.request("GET", "/api/ntp/status").body);
    EXPECT_EQ(status["synced"], false) << each.name;
    EXPECT_FALSE(status.contains("offsetMs")) << status.dump();
    ASSERT_TRUE(status.contains("error")) << status.dump();
    const std::string statusError = status["error"];
    EXPECT_TRUE(statusError.starts_with("The server's time (")) << statusError;
    EXPECT_NE(statusError.find(each.refusal), std::string::npos) << statusError;
  }
  // The clock that names takes and stamps the log was never moved.
  const auto before = Clock::now();
  const json now = json::parse(server_.request("GET", "/api/time/now").body);
  const json newest = json::parse(server_.request("GET", "/api/logs?limit=1").body);
  const auto after = Clock::now();
  EXPECT_EQ(now["offsetMs"], 0.0);
  EXPECT_GE(parseIso(now["time"]), before - 1s);
  EXPECT_LE(parseIso(now["time"]), after + 1s);
  ASSERT_FALSE(newest.empty());
  EXPECT_LE(parseIso(newest[0]["ts"]), after + 1s);
  // The newest record may have been written some time before this request, so it gets a minute
  // where the clock reading gets a second.
  EXPECT_GE(parseIso(newest[0]["ts"]), before - 60s);
}

TEST_F(APINtpTest, AStoredServerNameThatIsNoHostIsKeptAndReportedNotAsked) {
  GlobalSettingsFile file;
  file.settings.sync = {"not a host\a", 60, true};
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before zx4 starts and reads it.
  std::ofstream(server_.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(file).pretty();
  ASSERT_TRUE(server_.start());
  EXPECT_EQ(json::parse(server_.request("GET", "/api/sync/settings").body)["ntpServer"], "not a host\a");
  const auto synced = server_.request("POST", "/api/ntp/sync");
  EXPECT_EQ(synced.status, 503) << synced.body;
  const json status = json::parse(synced.body);
  EXPECT_EQ(status["server"], "not a host\a");
  EXPECT_EQ(status["error"],
            "The NTP server in the sync settings is not a host name or an IP address, so it is not asked; "
            "the local clock is kept. Choose another server in the sync settings.");
  EXPECT_EQ(json::parse(server_.request("GET", "/api/ntp/status").body)["error"], status["error"]);
  // A valid server replaces it.
  ASSERT_EQ(server_.request("PUT", "/api/sync/settings", kLoopbackSync).status, 200);
  EXPECT_EQ(server_.request("POST", "/api/ntp/sync").status, 200);
}

TEST_F(APINtpTest, ABootWithSyncOnSyncsWithItsServer) {
  // Unlike ten days, 1.5 seconds is near enough for the automatic correction to accept.
  fake_->setOffset(1500ms);
  GlobalSettingsFile file;
  file.settings.sync = {"127.0.0.1", 60, true};
  std::ofstream(server_.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(file).pretty();
  ASSERT_TRUE(server_.start());
  json status;
  // The steady clock keeps this limit right even if the system time changes during the wait.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The boot's first exchange runs on its own: wait for its outcome.
  do {
    std::this_thread::sleep_for(10ms);
    status = json::parse(server_.request("GET", "/api/ntp/status").body);
  } while (status["synced"] != true && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(status["synced"], true) << status.dump();
  EXPECT_LE(std::abs(status["offsetMs"].get<double>() - 1500.0), status["rttMs"].get<double>() / 2.0 + 1.0);
  EXPECT_NE(server_.debugLog().find("ntpSync=true"), std::string::npos);
}

TEST_F(APINtpTest, InvalidRepliesLeaveTheClockAsItWas) {
  // Set before syncing starts, so that the exchange the settings change triggers gets a bad reply
  // too; a good one could leave "synced" true before the loop begins.
  fake_->setReply(Reply::clientMode);
  startSyncingWithFake();
  for (const auto reply : {Reply::clientMode, Reply::zeroTransmit, Reply::wrongOriginate, Reply::kissOfDeath}) {
    fake_->setReply(reply);
    const auto synced = server_.request("POST", "/api/ntp/sync");
    EXPECT_EQ(synced.status, 503) << static_cast<int>(reply);
    const json status = json::parse(synced.body);
    EXPECT_EQ(status["synced"], false);
    EXPECT_EQ(status["error"], "Invalid NTP response");
    const auto tested = server_.request("GET", "/api/ntp/test?server=127.0.0.1");
    EXPECT_EQ(tested.status, 503);
    EXPECT_EQ(tested.body, R"({"success":false,"server":"127.0.0.1","error":"Invalid NTP response"})");
  }
  const json now = json::parse(server_.request("GET", "/api/time/now").body);
  EXPECT_EQ(now["synced"], false);
  EXPECT_EQ(now["offsetMs"], 0.0);
}

TEST_F(APINtpTest, ASilentServerTimesOutAndTestsRunOneAtATime) {
  fake_->setReply(Reply::silent);
  ASSERT_TRUE(server_.start());
  // The answer comes after the 5 s timeout, later than the plain test
  // client waits: read it raw, with room to spare.
  auto first = std::async(std::launch::async, [] {
    return test::rawExchange("127.0.0.1", test::kApiPort,
                             "GET /api/ntp/test?server=127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Connection: close\r\n\r\n",
                             std::chrono::milliseconds(60'000));
  });
  // The first test is under way once its request reached the fake.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fake_->requests() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Exactly one request also shows that the start itself did not ask the fake.
  ASSERT_EQ(fake_->requests(), 1);
  // Nothing is wrong with the second request: it only comes while the
  // first runs.
  const auto second = server_.request("GET", "/api/ntp/test?server=127.0.0.1");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body,
            R"({"error":"An NTP server test is already running; wait for its answer, then try again."})");

  const std::string answer = first.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  const auto bodyStart = answer.find("\r\n\r\n");
  ASSERT_NE(bodyStart, std::string::npos) << answer;
  // The 4 skips the blank line "\r\n\r\n" that ends the headers. The expected text needs the x
  // delimiter because its "(5s)" is followed by a quote, which would end a plain raw string.
  EXPECT_EQ(answer.substr(bodyStart + 4),
            R"x({"success":false,"server":"127.0.0.1","error":"Connection timeout (5s)"})x");
}

TEST_F(APINtpTest, TheTestRouteRefusesServerTextThatIsNoHost) {
  ASSERT_TRUE(server_.start());
  // 254 letters are more than a DNS name may have, which is 253 characters in text form.
  const std::string longName(254, 'a');
  // The decoded texts hold a space, a quote, a leading hyphen and a line break. A hyphen is
  // allowed within a host name, so "-n" shows that its position counts as well.
  const std::vector<test::RouteCase> cases = {
      {"GET", "/api/ntp/test?server=time%20server", "", 400, ""},
      {"GET", "/api/ntp/test?server=a%22b", "", 400, ""},
      {"GET", "/api/ntp/test?server=-n", "", 400, ""},
      {"GET", "/api/ntp/test?server=host%0Aname", "", 400, ""},
      {"GET", "/api/ntp/test?server=" + longName, "", 400, ""},
  };
  test::expectAnswers(server_, cases);
  // The texts are refused before anything is sent.
  EXPECT_EQ(fake_->requests(), 0);
}

TEST_F(APINtpTest, SyncSettingsAreCheckedSavedAndPushed) {
  ASSERT_TRUE(server_.start());
  // Opened before the first change, so that the client is connected when the messages are pushed.
  test::LevelsClient levels;
  ASSERT_TRUE(levels.open());
  const std::string refusedInterval = R"x({"error":"ntpIntervalMinutes must be between 1 and 1440 (24h)"})x";
  // The first body breaks two rules, an empty server and an interval of 0, and the answer names
  // the server, so that is checked first. A PUT without "ntpEnabled" is refused, while a PATCH may
  // carry just some of the fields.
  const std::vector<test::RouteCase> refusals = {
      {"PUT", "/api/sync/settings", R"({"ntpServer":"","ntpIntervalMinutes":0,"ntpEnabled":true})", 400,
       R"({"error":"ntpServer is required"})"},
      {"PUT", "/api/sync/settings", R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":1441,"ntpEnabled":true})", 400,
       refusedInterval},
      {"PUT", "/api/sync/settings", R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":5})", 400, ""},
      {"PATCH", "/api/sync/settings", R"({"ntpIntervalMinutes":0})", 400, refusedInterval},
      {"PATCH", "/api/sync/settings", R"({"ntpIntervalMinutes":1441})", 400, refusedInterval},
      {"PATCH", "/api/sync/settings", R"({"ntpServer":""})", 400, R"({"error":"ntpServer is required"})"},
      {"PATCH", "/api/sync/settings", "[]", 400, R"({"error":"Invalid request: Invalid JSON: not an object"})"},
      {"PUT", "/api/sync/settings", R"({"ntpServer":"not a host\u0007","ntpIntervalMinutes":5,"ntpEnabled":true})",
       400, kNoHost},
      {"PATCH", "/api/sync/settings", R"({"ntpServer":"-n"})", 400, kNoHost},
      {"PATCH", "/api/sync/settings", R"({"ntpServer":"time server"})", 400, kNoHost},
  };
  test::expectAnswers(server_, refusals);
  const json kept = json::parse(server_.request("GET", "/api/sync/settings").body);
  EXPECT_NE(kept["ntpServer"], "not a host\a");
  EXPECT_NE(kept["ntpServer"], "-n");

  const std::string applied = R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":1440,"ntpEnabled":false})";
  // The intervals 1 and 1440 are the two ends of the accepted range. The PATCH sends "true" as a
  // string, which is not taken as a boolean: the request succeeds and sync stays off.
  const std::vector<test::RouteCase> changes = {
      {"PUT", "/api/sync/settings", R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":1,"ntpEnabled":false})", 200,
       R"({"ntpServer":"127.0.0.1","ntpIntervalMinutes":1,"ntpEnabled":false})"},
      {"PATCH", "/api/sync/settings", R"({"ntpIntervalMinutes":1440,"ntpEnabled":"true"})", 200, applied},
      {"GET", "/api/sync/settings", "", 200, applied},
  };
  test::expectAnswers(server_, changes);
  // The refusals pushed nothing: the first "sync" message is the PUT's.
  std::vector<json> pushed;
  // The socket carries other messages too, so only those with a "sync" member are collected, until
  // the PUT's and the PATCH's have both come.
  ASSERT_TRUE(levels.waitForState([&pushed](const json& message) {
    if (message.contains("sync")) pushed.push_back(message["sync"]);
    return pushed.size() == 2;
  }));
  EXPECT_EQ(pushed[0]["ntpIntervalMinutes"], 1);
  // Both sides are dumped from parsed JSON, so the order of the keys in the literal does not
  // matter.
  EXPECT_EQ(pushed[1].dump(), json::parse(applied).dump());
  EXPECT_NE(server_.debugLog().find("Sync settings patched via API (PATCH)"), std::string::npos);
}

}  // namespace
}  // namespace zx4
