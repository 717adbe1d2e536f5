// The audit log: its file format, the day files and reading back.

#include "server/audit_logger.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "common/runtime/runtime.hpp"
#include "server/support/run_sync.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Runs a logger on a temporary folder under a clock the tests set, so that the choice of day file
// is repeatable. Entries go in through the logger and are checked twice: as raw bytes of the day
// file and as what the logger reads back. Some tests write the file themselves, or put a plain
// file in the folder's place, to see how damage is borne. The last one holds a read at its look at
// the clock while a write has to finish.
system_clock::time_point at(const char* iso) {
  std::tm parts{};
  strptime(iso, "%Y-%m-%dT%H:%M:%S", &parts);
  // timegm takes the fields as UTC, so the day does not shift with the time zone of the machine.
  return system_clock::from_time_t(timegm(&parts));
}

class AuditLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = at("2026-03-01T23:59:59");
    // The clock reads now_ at each call, so a test moves the logger to another day just by
    // assigning it.
    logger_ = std::make_unique<AuditLogger>(runtime_.blocking(), folder_, [this] { return now_; });
  }
  void TearDown() override { logger_.reset(); }

  static AuditLogger::Entry entry(std::string ts, std::string path = "/api/buses") {
    return {std::move(ts), "POST", std::move(path), 201, 3, "127.0.0.1", std::nullopt, std::nullopt};
  }
  void log(AuditLogger::Entry value) { test::runSync(logger_->log(std::move(value))); }
  std::vector<AuditLogger::Entry> recent(std::optional<std::string> since, std::int64_t limit) {
    return test::runSync(logger_->recent(std::move(since), limit));
  }
  // A day file that does not exist gives an empty string, not an error.
  std::string file(const std::string& day) {
    std::ifstream stream(folder_ / ("audit-" + day + ".log"));
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
  }

  // Declared before the logger, which uses its blocking threads and therefore has to be destroyed
  // first.
  Runtime runtime_{Runtime::Options{1, 1}};
  test::TemporaryFolder temporary_{"zx4-audit"};
  fs::path folder_ = temporary_ / "audit";
  system_clock::time_point now_;
  std::unique_ptr<AuditLogger> logger_;
};

TEST_F(AuditLoggerTest, WritesOneCompactLinePerEntry) {
  auto first = entry("2026-03-01T23:59:58Z", "/api/buses?x=1");
  first.userAgent = "curl/8 \"quoted\"";
  log(first);
  log(entry("2026-03-01T23:59:59Z"));
  // Slashes and quotes are escaped, and a field without a value is left out of the line instead of
  // being written as null.
  EXPECT_EQ(file("2026-03-01"),
            "{\"ts\":\"2026-03-01T23:59:58Z\",\"method\":\"POST\",\"path\":\"\\/api\\/buses?x=1\",\"status\":201,"
            "\"durationMs\":3,\"ip\":\"127.0.0.1\",\"userAgent\":\"curl\\/8 \\\"quoted\\\"\"}\n"
            "{\"ts\":\"2026-03-01T23:59:59Z\",\"method\":\"POST\",\"path\":\"\\/api\\/buses\",\"status\":201,"
            "\"durationMs\":3,\"ip\":\"127.0.0.1\"}\n");
  EXPECT_EQ(recent(std::nullopt, 100), (std::vector<AuditLogger::Entry>{first, entry("2026-03-01T23:59:59Z")}));
}

// The clock picks the file, not the entry's own time: "/late" is stamped 23:59:59 of the first day
// but is logged after midnight, so it lands in the second day's file. Reading back covers the
// current day only, oldest entry first.
TEST_F(AuditLoggerTest, SwitchesFilesAtUtcMidnight) {
  log(entry("2026-03-01T23:59:59Z"));
  now_ = at("2026-03-02T00:00:01");
  log(entry("2026-03-01T23:59:59Z", "/late"));
  log(entry("2026-03-02T00:00:01Z"));
  // The one extra byte is the line feed, so the first file holds its single entry and nothing
  // written later.
  EXPECT_EQ(file("2026-03-01").size(), AuditLogger::encode(entry("2026-03-01T23:59:59Z")).size() + 1);
  const auto today = recent(std::nullopt, 100);
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].path, "/late");
}

TEST_F(AuditLoggerTest, ReadsBackTolerantlyWithinItsLimits) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "audit-2026-03-01.log")
      << AuditLogger::encode(entry("2026-03-01T10:00:00Z")) << "\n"
      << "not json\n\n{\"ts\":\"2026-03-01T10:00:01Z\",\"method\":\"POST\"}\n"
      << "{\"ts\":\"x\",\"method\":\"POST\",\"path\":\"/\",\"status\":\"201\",\"durationMs\":1,\"ip\":\"\"}\n"
      << AuditLogger::encode(entry("2026-03-01T10:00:02Z")) << "\n"
      << AuditLogger::encode(entry("2026-03-01T10:00:03Z")) << "\n";
  // Three lines survive: the text, the blank line, the object lacking fields and the one whose
  // status is a string are skipped without ending the read.
  EXPECT_EQ(recent(std::nullopt, 100).size(), 3u);
  // A limit of 0 is raised to 1.
  EXPECT_EQ(recent(std::nullopt, 0).size(), 1u);
  EXPECT_EQ(recent(std::nullopt, 5000).size(), 3u);
  // The limit keeps the newest entries, yet they are still returned oldest first.
  EXPECT_EQ(recent(std::nullopt, 2).front().ts, "2026-03-01T10:00:02Z");
  // The bound is exclusive: the entry stamped exactly 10:00:02 is not returned.
  const auto since = recent("2026-03-01T10:00:02Z", 100);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].ts, "2026-03-01T10:00:03Z");
}

TEST_F(AuditLoggerTest, ALongFieldKeepsWholeCharactersBeforeItsMark) {
  const std::string fits(AuditLogger::kMaxFieldBytes, 'a');
  const std::string before(AuditLogger::kMaxFieldBytes - 1, 'a');
  struct Case {
    std::string text;
    std::string kept;
  };
  // The limit is 2048 bytes, and the mark names the full length before the cut. With 2047 letters
  // in front, a character of two or four bytes does not fit in the one byte left, so it is dropped
  // whole and 2047 bytes remain.
  const std::vector<Case> cases{
      {fits, fits},
      {fits + "b", fits + "[cut from 2049 bytes]"},
      // "é" takes two bytes and would be cut in two.
      {before + "\xC3\xA9", before + "[cut from 2049 bytes]"},
      {before + "\xF0\x9F\x8E\xB5", before + "[cut from 2051 bytes]"},
  };
  for (const auto& c : cases) {
    auto value = entry("2026-03-01T23:59:59Z", c.text);
    value.userAgent = c.text;
    const auto cut = AuditLogger::withLongFieldsCut(value);
    EXPECT_EQ(cut.path, c.kept);
    EXPECT_EQ(cut.userAgent, c.kept);
  }
}

TEST_F(AuditLoggerTest, AFailedWriteLosesOnlyItsEntry) {
  fs::create_directories(folder_.parent_path());
  // A regular file at the folder's path makes the write fail; log must still return normally, and
  // the lost entry is not written later, as the final count of 1 shows.
  std::ofstream(folder_) << "a file where the folder should be";
  log(entry("2026-03-01T23:59:59Z"));
  EXPECT_TRUE(recent(std::nullopt, 10).empty());
  fs::remove(folder_);
  log(entry("2026-03-01T23:59:59Z"));
  EXPECT_EQ(recent(std::nullopt, 10).size(), 1u);
}

// A clock whose next reading, once armed, waits until it is released: the
// read that looks at it first is held where it is.
class HeldClock {
 public:
  explicit HeldClock(system_clock::time_point now) : now_(now) {}

  system_clock::time_point operator()() {
    std::unique_lock lock(mutex_);
    // The exchange lets one call take the hold; later calls, such as those of the write, pass
    // straight through.
    if (std::exchange(armed_, false)) {
      held_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, without which neither release nor another reading of the clock
      // could get in.
      changed_.wait(lock, [this] { return released_; });
    }
    return now_;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool awaitHeld() {
    std::unique_lock lock(mutex_);
    // The time limit turns a read that never asks for the time into a failed test instead of a
    // hang.
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const system_clock::time_point now_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

// The fixture's one blocking thread is all the writes have: a read that
// takes long (a day file of millions of short lines) must not sit on it.
TEST_F(AuditLoggerTest, AWriteIsNotHeldUpByAReadInProgress) {
  HeldClock clock(now_);
  AuditLogger logger(runtime_.blocking(), folder_, [&clock] { return clock(); });
  // Armed only after the logger is built and before the read starts, so that the read is the call
  // that gets held.
  clock.arm();
  auto reading = std::async(std::launch::async, [&] { return test::runSync(logger.recent(std::nullopt, 10)); });
  ASSERT_TRUE(clock.awaitHeld());

  auto writing = std::async(std::launch::async, [&] { test::runSync(logger.log(entry("2026-03-01T23:59:59Z"))); });
  // Noted before the release, so it tells whether the write finished while the read was still
  // held. The release follows before any check, since the futures of std::async wait for their
  // tasks when destroyed.
  const bool written = writing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  clock.release();
  EXPECT_TRUE(written);
  EXPECT_EQ(file("2026-03-01"), AuditLogger::encode(entry("2026-03-01T23:59:59Z")) + "\n");
  // The read was held before it got the time, so once released it finds the entry written
  // meanwhile.
  EXPECT_EQ(reading.get().size(), 1u);
}

}  // namespace
}  // namespace zx4
