// A recording process killed while it patches its header sizes. The child
// is traced, and killed the moment its first positioned write (the first
// header write of a sync) returns, which is the worst instant for a patch
// spread over several writes. Both sizes must have landed together: a new
// RIFF size over an old data size reads like a file with a chunk after its
// data, and an old RIFF size bounds readers that trust it.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "recording/wav_repair.hpp"
#include "recording/wav_writer.hpp"
#include "recorder_support.hpp"

namespace zx4 {
namespace {

constexpr std::uint64_t kFirstSync = 8192;
constexpr std::uint64_t kFrames = 100'000;

// The child: one sync after the first block, the rest of the take, a stop
// to tell the tracer the interesting sync comes next, then that sync.
[[noreturn]] void recordUntilKilled(const std::filesystem::path& path) {
  ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  ::raise(SIGSTOP);
  std::vector<float> samples(kFrames);
  for (std::uint64_t i = 0; i < kFrames; ++i) samples[i] = test::codedSample(i, BitDepth::int24);
  WAVWriter writer;
  writer.open(path, 48000.0, 1, BitDepth::int24);
  writer.write(std::span<const float>(samples).first(kFirstSync));
  writer.syncFile();
  writer.write(std::span<const float>(samples).subspan(kFirstSync));
  ::raise(SIGSTOP);
  writer.syncFile();
  ::_exit(0);
}

// Resumes the child until its next stop, passing no signal on.
bool resumeUntilStopped(pid_t child, __ptrace_request request) {
  int status = 0;
  if (::ptrace(request, child, nullptr, nullptr) != 0) return false;
  return ::waitpid(child, &status, 0) == child && WIFSTOPPED(status);
}

// Steps the child from system call to system call and kills it as soon as
// a pwrite64 returns. True when it was killed there.
bool killAfterFirstPositionedWrite(pid_t child) {
  std::uint64_t enteredCall = ~0ull;
  while (resumeUntilStopped(child, PTRACE_SYSCALL)) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      return false;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) enteredCall = info.entry.nr;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT && enteredCall == SYS_pwrite64) {
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
  }
  return false;
}

TEST(HeaderPatchKill, AKillInTheMiddleOfAHeaderPatchLeavesAWholeFile) {
  test::TemporaryFolder folder;
  const auto path = folder / "take.wav";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) recordUntilKilled(path);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child stops for its tracer";
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  ASSERT_TRUE(resumeUntilStopped(child, PTRACE_CONT)) << "the child reaches its last sync";
  ASSERT_TRUE(killAfterFirstPositionedWrite(child));

  const auto content = test::readWav(path);
  ASSERT_EQ(content.fileSize, 44 + kFrames * 3);
  EXPECT_EQ(content.dataSize, kFrames * 3) << "the data size of the interrupted patch landed";
  EXPECT_EQ(content.riffSize, content.dataSize + 36) << "and the RIFF size with it";
  EXPECT_EQ(content.samples.back(), test::expectedCode(kFrames - 1, BitDepth::int24));
  const auto summary = WAVRepair::sweep({folder.path()});
  EXPECT_EQ(summary.intact, 1) << "the repair pass has nothing to mend";
}

}  // namespace
}  // namespace zx4
