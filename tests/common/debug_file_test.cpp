// The debug file: emptied at start, one flushed line per record, opened
// safely (a file left at the path is replaced by one of ours, never written
// into). Each test uses its own path, since handles live for the process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>

#include "common/json/json_helpers.hpp"
#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/logging/shared_log_file.hpp"
#include "common/time/time_provider.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class DebugFileTest : public ::testing::Test {
 protected:
  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  test::TemporaryFolder temporary_{"zx4-log-test"};
  fs::path folder_ = temporary_.path();
  CorrectedClock clock_;
  LogSinks sinks_{clock_};
};

TEST_F(DebugFileTest, IsEmptiedAtStartAndGetsOneLinePerRecord) {
  const fs::path path = folder_ / "debug.log";
  std::ofstream(path) << "line of an earlier process\n";
  chmod(path.c_str(), 0644);

  configureLogging(sinks_, LogLevel::debug, path.string());
  Log::server().info("Application starting", {{"version", "dev"}, {"pid", 12}});
  Log::audio().debug("beat");
  Log::api().trace("dropped");

  const std::string content = read(path);
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[info\] \[ZX4AudioEngine\] Application starting version=dev pid=12
\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[debug\] \[ZX4AudioEngine\] beat 
)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugFileTest, RecordsReachTheRing) {
  configureLogging(sinks_, LogLevel::debug, (folder_ / "ring.log").string());
  const auto before = sinks_.ring().lastId();
  Log::devices().warning("Device vanished", {{"uid", "X1"}});
  const auto entries = sinks_.ring().getLogsSince(before, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warning");
  EXPECT_EQ(entries[0].module, "ZX4AudioEngine");
  EXPECT_EQ(entries[0].message, "Device vanished");
  EXPECT_EQ(entries[0].metadata, (LogEntryMetadata{{"uid", "X1"}}));
}

TEST_F(DebugFileTest, TheFileAndTheRingStampARecordWithTheSameCorrectedTime) {
  const fs::path path = folder_ / "corrected.log";
  configureLogging(sinks_, LogLevel::debug, path.string());
  constexpr auto kAhead = std::chrono::hours(24 * 30);
  clock_.setOffset(kAhead);
  const auto before = sinks_.ring().lastId();
  const auto earliest = std::chrono::system_clock::now() + kAhead;
  Log::api().info("stamped");
  const auto latest = std::chrono::system_clock::now() + kAhead;
  clock_.setOffset(std::chrono::nanoseconds(0));

  const auto entries = sinks_.ring().getLogsSince(before, 10);
  ASSERT_EQ(entries.size(), 1u);
  const std::string content = read(path);
  ASSERT_TRUE(content.starts_with("[")) << content;
  const std::string fileStamp = content.substr(1, content.find(']') - 1);
  EXPECT_EQ(fileStamp, JSONHelpers::iso8601(entries[0].timestamp));
  // Both texts have the same width, so they compare as the times do.
  EXPECT_GE(fileStamp, JSONHelpers::iso8601(earliest));
  EXPECT_LE(fileStamp, JSONHelpers::iso8601(latest));
}

TEST_F(DebugFileTest, ASymbolicLinkIsNotFollowed) {
  const fs::path target = folder_ / "precious.txt";
  std::ofstream(target) << "keep me";
  const fs::path link = folder_ / "link.log";
  fs::create_symlink(target, link);

  EXPECT_EQ(SharedLogFile::handle(link.string()), -1);
  EXPECT_EQ(read(target), "keep me");
}

TEST_F(DebugFileTest, AHardLinkIsReplacedAndItsOtherNameKeepsItsContent) {
  const fs::path other = folder_ / "precious.txt";
  std::ofstream(other) << "keep me";
  const fs::path link = folder_ / "hard.log";
  fs::create_hard_link(other, link);

  const int fd = SharedLogFile::handle(link.string());
  ASSERT_GE(fd, 0);
  SharedLogFile::writeLine(fd, "ours\n");
  EXPECT_EQ(read(other), "keep me");
  EXPECT_EQ(read(link), "ours\n");
  EXPECT_EQ(fs::hard_link_count(other), 1u);
}

// A disk that holds every sync until the test lets it go.
struct HeldDisk {
  static constexpr auto kPatience = std::chrono::seconds(20);
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool released = false;
  static inline int syncs = 0;

  static void sync(int) {
    std::unique_lock guard(lock);
    ++syncs;
    changed.notify_all();
    changed.wait(guard, [] { return released; });
  }
  static bool awaitSync() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, kPatience, [] { return syncs > 0; });
  }
  static void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
};

// Under a recording's writeback a sync takes milliseconds; the control
// strand and the writer threads log, and must not wait for it.
TEST_F(DebugFileTest, ALineIsInTheFileWithoutItsWriterWaitingForTheDisk) {
  const fs::path path = folder_ / "held.log";
  const int fd = SharedLogFile::handle(path.string());
  ASSERT_GE(fd, 0);
  SharedLogFile::setSyncFunction(&HeldDisk::sync);
  auto writing = std::async(std::launch::async, [fd] {
    SharedLogFile::writeLine(fd, "first\n");
    SharedLogFile::writeLine(fd, "second\n");
  });
  const bool returned = writing.wait_for(HeldDisk::kPatience) == std::future_status::ready;
  const std::string content = read(path);
  const bool synced = HeldDisk::awaitSync();
  HeldDisk::release();
  writing.wait();
  SharedLogFile::setSyncFunction(nullptr);
  EXPECT_TRUE(returned);
  EXPECT_EQ(content, "first\nsecond\n");
  EXPECT_TRUE(synced);
}

// The tests run as root, so the file can be handed to another user.
TEST_F(DebugFileTest, AFileOfAnotherUserIsReplacedByAPrivateFileOfOurs) {
  const fs::path path = folder_ / "theirs.log";
  std::ofstream(path) << "their lines";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const int theirs = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(theirs, 0);

  const int fd = SharedLogFile::handle(path.string());
  ASSERT_GE(fd, 0);
  struct stat ours {};
  ASSERT_EQ(::fstat(fd, &ours), 0);
  EXPECT_EQ(ours.st_uid, ::geteuid());
  EXPECT_EQ(ours.st_mode & 0777, 0600u);
  EXPECT_EQ(ours.st_size, 0);
  struct stat old {};
  ASSERT_EQ(::fstat(theirs, &old), 0);
  EXPECT_NE(old.st_ino, ours.st_ino);
  EXPECT_EQ(old.st_size, static_cast<off_t>(std::string("their lines").size()));
  ::close(theirs);
}

TEST_F(DebugFileTest, APathThatCannotBeOpenedIsReportedOnStandardError) {
  const fs::path path = folder_ / "missing" / "debug.log";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SharedLogFile::handle(path.string()), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("zx4: the debug log \"" + path.string() + "\" cannot be opened: No such file or directory\n"),
            std::string::npos)
      << said;
}

TEST_F(DebugFileTest, AnUnopenablePathLeavesTheRingWorking) {
  const fs::path blocker = folder_ / "file";
  std::ofstream(blocker) << "x";
  configureLogging(sinks_, LogLevel::debug, (blocker / "sub.log").string());
  const auto before = sinks_.ring().lastId();
  Log::settings().error("still logged");
  EXPECT_EQ(sinks_.ring().lastId(), before + 1);

  configureLogging(sinks_, LogLevel::debug, std::string());
  Log::settings().error("empty path");
  EXPECT_EQ(sinks_.ring().lastId(), before + 2);
}

}  // namespace
}  // namespace zx4
