// The debug file: emptied at start, one flushed line per record, opened
// safely (only a file of ours left at the path is replaced, and nothing is
// ever written through the name), bounded, and each value it shows cut to
// its head. Each test uses its own path, since handles live for the process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// Gives each test its own folder, clock and sinks. Tests either log through configureLogging and
// the Log functions, or work on SharedLogFile directly when only the file matters.
class DebugFileTest : public ::testing::Test {
 protected:
  // Opens the file anew on each call, so it sees only what has already left the writer. A file
  // that cannot be opened reads as an empty text.
  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The order of these members matters: folder_ is read from temporary_ and sinks_ is built with
  // clock_, so each must come after the one it needs.
  test::TemporaryFolder temporary_{"zx4-log-test"};
  fs::path folder_ = temporary_.path();
  CorrectedClock clock_;
  LogSinks sinks_{clock_};
};

TEST_F(DebugFileTest, IsEmptiedAtStartAndGetsOneLinePerRecord) {
  const fs::path path = folder_ / "debug.log";
  std::ofstream(path) << "line of an earlier process\n";
  // Together with the old line this sets up a file that is both filled and readable by others, so
  // the test can show that opening it empties it and narrows its mode to 0600.
  chmod(path.c_str(), 0644);

  configureLogging(sinks_, LogLevel::debug, path.string());
  Log::server().info("Application starting", {{"version", "dev"}, {"pid", 12}});
  Log::audio().debug("beat");
  // Trace lies below the debug level set above, so this record must not show up in the file.
  Log::api().trace("dropped");

  const std::string content = read(path);
  // The pattern has to match the whole content, so an extra line fails as well. A record without
  // metadata ends in a space after its message, so the space after "beat" must stay.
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
  // Taken after configureLogging, so that getLogsSince returns only what is logged from here on.
  const auto before = sinks_.ring().lastId();
  Log::devices().warning("Device vanished", {{"uid", "X1"}});
  const auto entries = sinks_.ring().getLogsSince(before, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warning");
  // The record came through Log::devices, yet it carries the same module name as the server and
  // audio records in the file.
  EXPECT_EQ(entries[0].module, "ZX4AudioEngine");
  EXPECT_EQ(entries[0].message, "Device vanished");
  EXPECT_EQ(entries[0].metadata, (LogEntryMetadata{{"uid", "X1"}}));
}

TEST_F(DebugFileTest, TheFileAndTheRingStampARecordWithTheSameCorrectedTime) {
  const fs::path path = folder_ / "corrected.log";
  configureLogging(sinks_, LogLevel::debug, path.string());
  // Thirty days is far longer than the test runs, so a stamp from the uncorrected time would fall
  // outside the window checked below.
  constexpr auto kAhead = std::chrono::hours(24 * 30);
  clock_.setOffset(kAhead);
  const auto before = sinks_.ring().lastId();
  // Read just before the record, as latest is just after it, with the same offset added, so the
  // corrected stamp must lie between the two.
  const auto earliest = std::chrono::system_clock::now() + kAhead;
  Log::api().info("stamped");
  const auto latest = std::chrono::system_clock::now() + kAhead;
  clock_.setOffset(std::chrono::nanoseconds(0));

  const auto entries = sinks_.ring().getLogsSince(before, 10);
  ASSERT_EQ(entries.size(), 1u);
  const std::string content = read(path);
  ASSERT_TRUE(content.starts_with("[")) << content;
  // The text starts after the opening bracket, and the length leaves out both brackets: in "[abc]"
  // the closing one is at 4, so 3 characters are taken.
  const std::string fileStamp = content.substr(1, content.find(']') - 1);
  EXPECT_EQ(fileStamp, JSONHelpers::iso8601(entries[0].timestamp));
  // Both texts have the same width, so they compare as the times do.
  EXPECT_GE(fileStamp, JSONHelpers::iso8601(earliest));
  EXPECT_LE(fileStamp, JSONHelpers::iso8601(latest));
}

// Only a regular file of ours with no other name is replaced; whatever
// else is at the name (planted there by another user) stays as it was.
// The tests run as root, so a file can be handed to another user.
TEST_F(DebugFileTest, ANameHoldingAnythingButAFileOfOursIsLeftAloneAndRefused) {
  const fs::path precious = folder_ / "precious.txt";
  std::ofstream(precious) << "keep me";
  // plant puts something at the name before it is opened, and reason is the text the refusal must
  // give for it.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"link.log", [&](const fs::path& at) { fs::create_symlink(precious, at); }, "it is a symbolic link"},
      {"hard.log", [&](const fs::path& at) { fs::create_hard_link(precious, at); }, "it has other names (hard links)"},
      {"fifo.log", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, "it is not a regular file"},
      {"theirs.log",
       [](const fs::path& at) {
         std::ofstream(at) << "their lines";
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user"},
  };
  for (const auto& c : cases) {
    const fs::path path = folder_ / c.name;
    // A failed ASSERT inside plant leaves only the lambda, so the lstat below is what ends the
    // test when nothing was put there.
    c.plant(path);
    struct stat before {};
    // lstat looks at the name itself, so for link.log these are the inode and size of the link and
    // not of precious.txt.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SharedLogFile::handle(path.string()), nullptr) << c.name;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"" + path.string() + "\" cannot be opened: " + c.reason), std::string::npos) << said;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode means the name was not replaced, and the same size that nothing was emptied
    // or added.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
  }
  // The figures of a symbolic link say nothing about its target, so the text of the target is
  // checked as well.
  EXPECT_EQ(read(precious), "keep me");
  EXPECT_EQ(read(folder_ / "theirs.log"), "their lines");
}

TEST_F(DebugFileTest, ARefusedNameLeavesTheLogInTheFallbackFileAndSaysSo) {
  const fs::path planted = folder_ / "planted.log";
  // The target does not exist, so opening through the link for writing would create it. The check
  // for "elsewhere" below would notice.
  fs::create_symlink(folder_ / "elsewhere", planted);
  // The "state" folder does not exist yet. Opening the fallback has to create it, with access for
  // its owner only.
  const fs::path fallback = folder_ / "state" / "zx4-debug.log";

  ::testing::internal::CaptureStderr();
  configureLogging(sinks_, LogLevel::debug, planted.string(), LogLevel::critical, fallback.string());
  Log::server().info("kept aside");
  const std::string said = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(said.find("\"" + planted.string() + "\" cannot be opened: it is a symbolic link\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("zx4: the debug log is \"" + fallback.string() + "\" instead\n"), std::string::npos) << said;
  EXPECT_NE(read(fallback).find("kept aside"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
  EXPECT_EQ(fs::status(fallback.parent_path()).permissions(), fs::perms::owner_all);
}

// Past its bound the file starts again, its lines kept in "<name>.1": the
// two never hold more than twice the bound.
TEST_F(DebugFileTest, PastItsBoundTheFileStartsAgainAndKeepsOnePreviousFile) {
  constexpr std::uintmax_t kBound = 100;
  const fs::path path = folder_ / "bounded.log";
  auto* const file = SharedLogFile::handle(path.string(), kBound);
  ASSERT_NE(file, nullptr);
  std::string written;
  // Two-digit numbers keep the lines equally long: three make 84 bytes, and a fourth would make
  // 112, past the bound of 100. Thirty lines therefore start the file again several times.
  for (int line = 10; line < 40; ++line) {
    const std::string text = "line " + std::to_string(line) + " of the bounded file\n";  // 28 bytes
    SharedLogFile::writeLine(*file, text);
    written += text;
    ASSERT_LE(fs::file_size(path), kBound) << line;
  }
  const std::string previous = read(folder_ / "bounded.log.1");
  const std::string current = read(path);
  EXPECT_LE(previous.size(), kBound);
  EXPECT_FALSE(previous.empty());
  // The previous file followed by the current one must be the newest part of what was written,
  // with no line lost or repeated between them. Older lines are gone.
  EXPECT_TRUE(written.ends_with(previous + current)) << previous << current;
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A previous file that is not ours is left alone: the file is emptied
// instead, and still keeps within its bound.
TEST_F(DebugFileTest, APreviousFileThatIsNotOursIsLeftAloneWhenTheFileStartsAgain) {
  const fs::path precious = folder_ / "precious.txt";
  std::ofstream(precious) << "keep me";
  const fs::path path = folder_ / "guarded.log";
  fs::create_symlink(precious, folder_ / "guarded.log.1");
  auto* const file = SharedLogFile::handle(path.string(), 50);
  ASSERT_NE(file, nullptr);
  // These 41 bytes fit the bound of 50, but the 21 of the next line would make 62, so the second
  // write has to start the file again.
  SharedLogFile::writeLine(*file, std::string(40, 'a') + "\n");
  SharedLogFile::writeLine(*file, std::string(20, 'b') + "\n");
  // The first line is dropped and not moved, because the name it would move to is taken by the
  // link.
  EXPECT_EQ(read(path), std::string(20, 'b') + "\n");
  EXPECT_TRUE(fs::is_symlink(folder_ / "guarded.log.1"));
  EXPECT_EQ(read(precious), "keep me");
}

// Names have no length limit but a request's body: no sink shows more than
// the head of a long value.
TEST_F(DebugFileTest, EverySinkShowsOnlyTheHeadOfALongValue) {
  const fs::path path = folder_ / "long.log";
  configureLogging(sinks_, LogLevel::debug, path.string());
  const auto before = sinks_.ring().lastId();
  const std::string message(5000, 'm');
  const std::string name(1000000, 'n');
  ::testing::internal::CaptureStderr();
  Log::audio().info(message, {{"busName", name}, {"slot", 3}});
  const std::string console = ::testing::internal::GetCapturedStderr();

  // The mark after the head gives the full length of the value, so a reader can tell that it was
  // cut and by how much.
  const std::string shownMessage = std::string(kMaxLoggedValueBytes, 'm') + "[cut from 5000 bytes]";
  const std::string shownName = std::string(kMaxLoggedValueBytes, 'n') + "[cut from 1000000 bytes]";
  // Compared as truths: a failure must not print a megabyte.
  const auto entries = sinks_.ring().getLogsSince(before, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].message == shownMessage);
  EXPECT_TRUE(entries[0].metadata == (LogEntryMetadata{{"busName", shownName}, {"slot", "3"}}));
  const std::string line = read(path);
  // Message and name are each cut to one head, which gives the factor 2. The 200 bytes leave room
  // for the stamp, the level, the module and the two marks.
  EXPECT_LT(line.size(), 2 * kMaxLoggedValueBytes + 200);
  EXPECT_TRUE(line.ends_with("] " + shownMessage + " busName=" + shownName + " slot=3\n"));
  EXPECT_LT(console.size(), 2 * kMaxLoggedValueBytes + 200);
  // The console shows the metadata before the module and the message, while the file shows it
  // after the message.
  EXPECT_TRUE(console.ends_with(" : busName=" + shownName + " slot=3 [ZX4AudioEngine] " + shownMessage + "\n"));
}

// A disk that holds every sync until the test lets it go.
struct HeldDisk {
  // Bounds the waits for the writer and for the sync, so a writer that does block makes the test
  // fail and not hang.
  static constexpr auto kPatience = std::chrono::seconds(20);
  // sync is a static function without an object, so its state is static too. Nothing sets released
  // back to false, so the disk holds syncs for one test per process only.
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool released = false;
  static inline int syncs = 0;

  // Counts itself before it waits, so awaitSync can see a sync that is still held. The wait gives
  // up the lock, which lets release in, and a sync that comes after release passes straight
  // through.
  static void sync(int) {
    std::unique_lock guard(lock);
    ++syncs;
    changed.notify_all();
    changed.wait(guard, [] { return released; });
  }
  // A sync that began before this call counts too, since the condition is checked before the wait.
  // Returns false when the patience runs out.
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
  auto* const file = SharedLogFile::handle(path.string());
  ASSERT_NE(file, nullptr);
  SharedLogFile::setSyncFunction(&HeldDisk::sync);
  // Runs on its own thread, so that the test can go on and release the disk even if the writer
  // gets stuck.
  auto writing = std::async(std::launch::async, [file] {
    SharedLogFile::writeLine(*file, "first\n");
    SharedLogFile::writeLine(*file, "second\n");
  });
  // The findings are kept in variables and checked only after the release. Leaving the test
  // earlier would destroy the future, which waits for its thread, while the disk is still held.
  const bool returned = writing.wait_for(HeldDisk::kPatience) == std::future_status::ready;
  // Read before the release, so both lines must be in the file while no sync through HeldDisk can
  // have finished.
  const std::string content = read(path);
  // Shows that a sync was really asked for; without it the test would also pass if the disk were
  // never involved.
  const bool synced = HeldDisk::awaitSync();
  HeldDisk::release();
  writing.wait();
  SharedLogFile::setSyncFunction(nullptr);
  EXPECT_TRUE(returned);
  EXPECT_EQ(content, "first\nsecond\n");
  EXPECT_TRUE(synced);
}

TEST_F(DebugFileTest, APathThatCannotBeOpenedIsReportedOnStandardError) {
  // The folder "missing" is not created for this path, unlike the folder of the fallback file
  // above.
  const fs::path path = folder_ / "missing" / "debug.log";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SharedLogFile::handle(path.string()), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("zx4: the debug log \"" + path.string() + "\" cannot be opened: No such file or directory\n"),
            std::string::npos)
      << said;
}

TEST_F(DebugFileTest, AnUnopenablePathLeavesTheRingWorking) {
  // A regular file where a folder would have to be, so nothing below it can be opened, not even by
  // root.
  const fs::path blocker = folder_ / "file";
  std::ofstream(blocker) << "x";
  configureLogging(sinks_, LogLevel::debug, (blocker / "sub.log").string());
  const auto before = sinks_.ring().lastId();
  Log::settings().error("still logged");
  EXPECT_EQ(sinks_.ring().lastId(), before + 1);

  // Configuring the same sinks again keeps the ring and its numbering and adds no record of its
  // own, so the next error gets before + 2.
  configureLogging(sinks_, LogLevel::debug, std::string());
  Log::settings().error("empty path");
  EXPECT_EQ(sinks_.ring().lastId(), before + 2);
}

}  // namespace
}  // namespace zx4
