// scripts/supervise on a fake program whose starts follow a script: each
// start appends a line to a file and then does what its row says (dies by a
// signal, exits with a status, or waits to be stopped).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SuperviseScriptTest : public ::testing::Test {
 protected:
  // The fake program: start n runs `starts[n - 1]` (shell), the last one
  // again for any later start. No core file is written for a crash.
  void writeProgram(const std::vector<std::string>& starts) {
    std::ofstream file(program_);
    file << "#!/bin/sh\nulimit -c 0\ncd \"$(dirname \"$0\")\"\necho start >> starts\n"
         << "case $(wc -l < starts) in\n";
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) file << "  " << i + 1 << ") " << starts[i] << " ;;\n";
    file << "  *) " << starts.back() << " ;;\nesac\n";
    file.close();
    fs::permissions(program_, fs::perms::owner_all);
  }

  int starts() const {
    std::ifstream file(folder_ / "starts");
    int count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
  }

  std::vector<std::string> environment(const std::string& pause, const std::string& window = "10") const {
    return {"ZX4_SUPERVISE_PAUSE=" + pause, "ZX4_SUPERVISE_WINDOW=" + window};
  }

  test::TemporaryFolder folder_{"zx4-supervise"};
  fs::path program_ = folder_ / "program";
};

TEST_F(SuperviseScriptTest, StartsTheProgramAgainAfterACrashOrAFailureUntilAStopOrTooManyQuickFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> starts;
    std::string window;
    int status;
    int startCount;
    std::string console;
  };
  const std::vector<Case> cases{
      {"crash, kill, failure and restart request, then a quit",
       {"kill -SEGV $$", "kill -KILL $$", "exit 1", "exit 75", "exit 0"},
       "10",
       0,
       5,
       "ZX4 was killed by signal 11 (SIGSEGV); starting it again in 0 s\n"
       "ZX4 was killed by signal 9 (SIGKILL); starting it again in 0 s\n"
       "ZX4 exited with status 1; starting it again in 0 s\n"
       "ZX4 asked to be restarted; starting it again\n"},
      {"five quick failures in a row",
       {"exit 3", "kill -ABRT $$", "exit 3", "exit 3", "exit 3", "exit 0"},
       "10",
       3,
       5,
       "ZX4 exited with status 3; starting it again in 0 s\n"
       "ZX4 was killed by signal 6 (SIGABRT); starting it again in 0 s\n"
       "ZX4 exited with status 3; starting it again in 0 s\n"
       "ZX4 exited with status 3; starting it again in 0 s\n"
       "ZX4 exited with status 3; it failed 5 times in a row, each within 10 s of its start: no longer "
       "starting it\n"},
      // A run that outlasts the window (1 s here) counts for nothing and
      // starts the count again.
      {"a long run between quick failures",
       {"exit 1", "exit 1", "exit 1", "exit 1", "sleep 1; exit 1", "exit 1", "exit 1", "exit 1", "exit 1",
        "exit 0"},
       "1",
       0,
       10,
       ""},
      // As systemd takes them: a stop asked of the program itself.
      {"death by SIGTERM", {"kill -TERM $$"}, "10", 143, 1, ""},
      {"death by SIGINT", {"kill -INT $$"}, "10", 130, 1, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(folder_ / "starts");
    writeProgram(row.starts);
    const auto result = test::runProcess("/bin/bash", {ZX4_SUPERVISE_SCRIPT, program_.string()},
                                         environment("0", row.window));
    EXPECT_EQ(result.exitStatus, row.status);
    EXPECT_EQ(starts(), row.startCount);
    if (!row.console.empty()) {
      EXPECT_EQ(result.output, row.console);
    }
  }
}

// A stop sent to the supervisor while the program runs reaches the program;
// one sent during the pause after a crash ends the supervision at once. No
// program is started again either way.
TEST_F(SuperviseScriptTest, AStopSentToTheSupervisorEndsItWhileTheProgramRunsOrDuringThePause) {
  struct Case {
    int signal;
    bool paused;
    int status;
    // A program that ends cleanly on the stop: the supervisor ends with its
    // status, not with the signal that interrupted its wait.
    bool endsCleanly = false;
  };
  const std::vector<Case> cases{{SIGTERM, false, 128 + SIGTERM}, {SIGINT, false, 128 + SIGINT},
                                {SIGHUP, false, 128 + SIGHUP},   {SIGTERM, true, 128 + SIGSEGV},
                                {SIGINT, true, 128 + SIGSEGV},   {SIGHUP, true, 128 + SIGSEGV},
                                {SIGTERM, false, 0, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.paused ? " during the pause" : " while running"));
    fs::remove(folder_ / "starts");
    fs::remove(folder_ / "running");
    writeProgram({row.paused        ? "kill -SEGV $$"
                  : row.endsCleanly ? "trap 'exit 0' TERM; touch running; while :; do sleep 0.01; done"
                                    : "touch running; exec sleep 600"});
    // The supervisor starts the program with the binary's path as its
    // argument, which the fake program leaves aside. A pause of 600 s would
    // outlast the test.
    test::ServerProcess supervisor(environment("600"), std::nullopt,
                                   {"/bin/bash", ZX4_SUPERVISE_SCRIPT, program_.string()});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto ready = [&] {
      return row.paused ? supervisor.output().find("starting it again in 600 s") != std::string::npos
                        : fs::exists(folder_ / "running");
    };
    while (!ready() && supervisor.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ready()) << supervisor.output();
    supervisor.signal(row.signal);
    EXPECT_EQ(supervisor.waitForExit(30s), row.status);
    EXPECT_EQ(starts(), 1);
  }
}

}  // namespace
}  // namespace zx4
