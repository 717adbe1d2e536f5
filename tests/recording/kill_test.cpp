// A recording process killed mid-file leaves files whose headers describe
// their last sync; the repair pass makes every one of them readable by an
// independent reader (Python's wave module) with its full length.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "recorder_support.hpp"
#include "recording/recording_config.hpp"
#include "recording/wav_repair.hpp"
#include "support/process.hpp"

namespace zx4 {
namespace {

constexpr std::uint64_t kFsyncIntervalSamples = 96'000;
constexpr std::uint64_t kRingCapacity = 1u << 17;
constexpr std::uint64_t kBlock = 8192;
constexpr std::uint64_t kKillAfter = 3'500'000;  // about three 4 MB files

// Starts the recording child and kills it once it reports `samples`
// produced; returns the last count it reported.
std::uint64_t recordAndKill(const std::filesystem::path& folder, std::uint64_t samples) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    const std::string interval = std::to_string(kFsyncIntervalSamples);
    ::execl(ZX4_KILL_CHILD, ZX4_KILL_CHILD, folder.c_str(), "4", interval.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(output[1]);
  FILE* lines = ::fdopen(output[0], "r");
  std::uint64_t produced = 0;
  char line[128];
  while (produced < samples && std::fgets(line, sizeof line, lines) != nullptr) {
    std::sscanf(line, "produced %lu", &produced);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::fclose(lines);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";
  return produced;
}

// Frames per file as Python's wave module reads them (every frame read).
std::vector<std::uint64_t> pythonFrameCounts(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> arguments = {
      "-c",
      "import sys, wave\n"
      "for path in sys.argv[1:]:\n"
      "    with wave.open(path, 'rb') as w:\n"
      "        n = w.getnframes()\n"
      "        assert len(w.readframes(n)) == n * w.getsampwidth() * w.getnchannels()\n"
      "        print(n, w.getframerate(), w.getsampwidth())\n"};
  for (const auto& file : files) arguments.push_back(file.string());
  const auto result = test::runProcess("/usr/bin/python3", arguments);
  EXPECT_EQ(result.exitStatus, 0) << "wave could not read every file";
  std::vector<std::uint64_t> counts;
  std::istringstream text(result.output);
  std::uint64_t frames = 0, rate = 0, width = 0;
  while (text >> frames >> rate >> width) {
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(width, 3u);
    counts.push_back(frames);
  }
  return counts;
}

TEST(RecordingKill, EveryFileOfAKilledRecordingIsReadableAfterRepair) {
  test::TemporaryFolder folder;
  const std::uint64_t reported = recordAndKill(folder.path(), kKillAfter);
  ASSERT_GE(reported, kKillAfter);

  auto files = test::sortedFiles(folder.path());
  ASSERT_GE(files.size(), 2u) << "the recording rotated";
  // The kill can land just after a header update, so no file has to lag;
  // every file that does is repaired and the rest are left as they are. A
  // file the kill left without a whole frame (just after a rotation) is
  // removed.
  std::uint64_t announced = 0;
  std::int64_t lagging = 0;
  std::int64_t empty = 0;
  for (const auto& file : files) {
    const auto content = test::readWav(file);
    announced += content.dataSize / 3;
    if (content.fileSize < 44 + 3) {
      ++empty;
    } else if (content.dataSize / 3 != (content.fileSize - 44) / 3) {
      ++lagging;
    }
  }

  const auto summary = WAVRepair::sweep({folder.path()});
  EXPECT_EQ(summary.repaired, lagging);
  EXPECT_EQ(summary.removed, empty);
  EXPECT_EQ(summary.intact, static_cast<std::int64_t>(files.size()) - lagging - empty);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(summary.skipped, 0);

  files = test::sortedFiles(folder.path());
  const auto counts = pythonFrameCounts(files);
  ASSERT_EQ(counts.size(), files.size());
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto content = test::readWav(files[i]);
    EXPECT_EQ(counts[i], content.dataSize / 3) << files[i];
    EXPECT_EQ(counts[i], (content.fileSize - 44) / 3) << "every whole frame is covered: " << files[i];
    for (std::uint64_t frame = 0; frame < counts[i]; ++frame, ++index) {
      ASSERT_EQ(content.samples[frame], test::expectedCode(index, BitDepth::int24)) << files[i];
    }
  }
  // Unwritten at the kill: what the ring held, and the write under way, which
  // gathers several blocks when the writer finds them waiting (a busy machine).
  const std::uint64_t oneWrite = kBlock * RecordingConfig{}.blocksPerWrite;
  EXPECT_GE(index, reported - kRingCapacity - oneWrite) << "the writer kept up until the kill";
  EXPECT_LE(index - announced, kFsyncIntervalSamples + kBlock)
      << "headers were at most one fsync interval behind";
}

}  // namespace
}  // namespace zx4
