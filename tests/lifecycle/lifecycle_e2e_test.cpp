// The zx4 binary as its supervisor meets it: a fresh boot through the
// eleven steps, then the exit statuses of the ordered shutdown for each
// signal. Each test starts its own process with a temporary HOME.

#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/server_process.hpp"
#include "server/support/http_test_client.hpp"
#include "settings/global_settings.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned short kPort = 8080;

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!test::enterPrivateNetwork()) std::fprintf(stderr, "note: no private network namespace, using the host's\n");
  }
};
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

class LifecycleEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / ".zx4");
    GlobalSettingsFile settings;
    settings.settings.sync.ntpEnabled = false;
    std::ofstream(home_ / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  }
  void TearDown() override { process_.reset(); }

  bool start(std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + home_.string());
    environment.push_back("ZX4_LOG_FILE=" + (home_ / "debug.log").string());
    process_ = std::make_unique<test::ServerProcess>(environment);
    return process_->waitUntilListening(kPort);
  }

  // The debug file's messages, each line from its message on.
  std::vector<std::string> logLines() const {
    std::ifstream file(home_ / "debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      const auto at = line.find("[ZX4AudioEngine] ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 17));
    }
    return lines;
  }

  int lineOf(const std::string& prefix) const {
    const auto lines = logLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

  int countOf(const std::string& prefix) const {
    int count = 0;
    for (const auto& line : logLines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  test::TemporaryFolder temporary_{"zx4-lifecycle"};
  fs::path home_ = temporary_.path();
  std::unique_ptr<test::ServerProcess> process_;
};

TEST_F(LifecycleEndToEndTest, AFreshBootRunsTheElevenStepsThenServesUntilSigterm) {
  ASSERT_TRUE(start());
  test::HTTPTestClient client("127.0.0.1", kPort);
  EXPECT_EQ(client.request("GET", "/api/engine/boot-arm").status, 200);

  const std::vector<std::string> steps{"Shutdown signals armed sigterm=quit sigint=quit sighup=restart",
                                       "Process is not under supervision",
                                       "Address: ",
                                       "Locations loaded",
                                       "Buses loaded count=1",
                                       "Global settings loaded monitoring=false",
                                       "Every track writes a distinct file name",
                                       "WAV repair pass: every recording was closed cleanly",
                                       "NTP sync configured from settings",
                                       "No audio config for auto-start, waiting for manual start",
                                       "Boot arm state settled",
                                       "Periodic services running heartbeat=false sessionSweeper=true ntpSync=false",
                                       "Serving plain HTTP"};
  int previous = -1;
  for (const auto& step : steps) {
    const int at = lineOf(step);
    EXPECT_GT(at, previous) << step;
    previous = at;
  }

  // Nobody would start it again: SIGHUP is refused as the restart route
  // refuses it, and the process goes on serving.
  process_->signal(SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lineOf("Signal received") < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(lineOf("Signal received — restart refused, the process keeps running signal=1 verdict=unsupervised "
                   "message=Applying this configuration ends the audio engine process, and no supervisor"),
            0);
  EXPECT_EQ(client.request("GET", "/api/engine/boot-arm").status, 200);

  process_->signal(SIGTERM);
  EXPECT_EQ(process_->waitForExit(15s), 0);
  const std::vector<std::string> shutdown{"Signal received — starting ordered shutdown signal=15 reason=quit",
                                          "Ordered shutdown starting reason=quit exitCode=0",
                                          "Periodic services stopped",
                                          "Ordered shutdown complete reason=quit exitCode=0 recordingsClosed=0"};
  previous = -1;
  for (const auto& line : shutdown) {
    const int at = lineOf(line);
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
}

TEST_F(LifecycleEndToEndTest, SighupAsksTheSupervisorForARestart) {
  test::saveBuiltInAudioConfiguration(home_);
  // As scripts/supervise starts it.
  ASSERT_TRUE(start({"ZX4_SUPERVISOR=scripts/supervise"}));
  EXPECT_GE(lineOf("Process is under supervision"), 0);
  EXPECT_GE(lineOf("Engine auto-started successfully"), 0);
  process_->signal(SIGHUP);
  EXPECT_EQ(process_->waitForExit(15s), 75);
  EXPECT_GE(lineOf("Ordered shutdown complete reason=restart exitCode=75"), 0);
  EXPECT_GE(lineOf("Audio engine stopped"), 0);
}

// libjack writes to its server's socket, which closes when the server
// stops: the broken pipe is an error for the write, not the process's end.
// Pending together, SIGPIPE is taken before SIGTERM, so the exit status
// tells which ended the process.
TEST_F(LifecycleEndToEndTest, ABrokenPipeLeavesTheServerToItsOrderedShutdown) {
  ASSERT_TRUE(start());
  process_->signal(SIGPIPE);
  test::HTTPTestClient client("127.0.0.1", kPort);
  EXPECT_EQ(client.request("GET", "/api/health").status, 200);
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->waitForExit(15s), 0);
  EXPECT_GE(lineOf("Ordered shutdown complete reason=quit exitCode=0"), 0);
}

// A crash under scripts/supervise (as scripts/run starts it): the supervisor
// says what ended the run and starts the server again, which answers.
TEST_F(LifecycleEndToEndTest, AServerKilledBySigsegvUnderTheSupervisorIsBackWithinSeconds) {
  // No core file is written for the crash, and a sanitizer build lets the
  // signal end the process as it ends the product's.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  process_ = std::make_unique<test::ServerProcess>(
      std::vector<std::string>{"HOME=" + home_.string(), "ZX4_LOG_FILE=" + (home_ / "debug.log").string(),
                               "ASAN_OPTIONS=" + std::string(sanitizerOptions ? sanitizerOptions : "") +
                                   ":handle_segv=0"},
      std::nullopt,
      std::vector<std::string>{"/bin/sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\"", ZX4_SUPERVISE_SCRIPT});
  ASSERT_TRUE(process_->waitUntilListening(kPort));
  const auto serverPid = [this] {
    const std::string line = logLines().at(lineOf("Application starting version="));
    return std::stoi(line.substr(line.find("pid=") + 4));
  };
  const pid_t first = serverPid();
  ASSERT_EQ(::kill(first, SIGSEGV), 0);

  const std::string said = "ZX4 was killed by signal 11 (SIGSEGV); starting it again in 1 s\n";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (process_->output().find(said) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(process_->output().find(said), std::string::npos) << process_->output();
  // The crashed process no longer listens once the supervisor has said so.
  ASSERT_TRUE(process_->waitUntilListening(kPort, 30s)) << process_->output();
  test::HTTPTestClient client("127.0.0.1", kPort);
  EXPECT_EQ(client.request("GET", "/api/health").status, 200);
  // Each start begins the debug file anew.
  EXPECT_NE(serverPid(), first);
  EXPECT_GE(lineOf("Process is under supervision"), 0);

  process_->signal(SIGTERM);
  EXPECT_EQ(process_->waitForExit(15s), 0);
}

// The second signal arrives while the shutdown runs, or after the process
// has already ended; either way the first reason decides the status. (The
// joining itself is shown deterministically in the ordered shutdown's suite.)
TEST_F(LifecycleEndToEndTest, ASecondSignalNeverChangesTheExitStatus) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({"ZX4_SUPERVISOR=scripts/supervise"}));
  process_->signal(SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lineOf("Ordered shutdown starting") < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  process_->signal(SIGINT);
  EXPECT_EQ(process_->waitForExit(15s), 75);
  EXPECT_EQ(countOf("Ordered shutdown starting"), 1);
  EXPECT_EQ(countOf("Ordered shutdown complete reason=restart exitCode=75"), 1);
}

// The console shows info and above unless asked for more; the debug file
// keeps every record either way.
TEST_F(LifecycleEndToEndTest, TheConsoleShowsDebugRecordsOnlyWhenAsked) {
  const fs::path console = home_ / "console.log";
  for (const std::string asked : {"", "debug"}) {
    std::vector<std::string> environment{"HOME=" + home_.string(), "ZX4_LOG_FILE=" + (home_ / "debug.log").string()};
    if (!asked.empty()) environment.push_back("ZX4_CONSOLE_LEVEL=" + asked);
    // Standard error goes to a file the test reads once the process ended.
    process_ = std::make_unique<test::ServerProcess>(
        environment, std::nullopt,
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>\"" + console.string() + "\""});
    ASSERT_TRUE(process_->waitUntilListening(kPort));
    process_->signal(SIGTERM);
    ASSERT_EQ(process_->waitForExit(15s), 0);

    std::ifstream file(console);
    std::stringstream shown;
    shown << file.rdbuf();
    EXPECT_NE(shown.str().find(" info zx4.server :"), std::string::npos) << shown.str();
    EXPECT_EQ(shown.str().find(" debug zx4.") != std::string::npos, !asked.empty()) << asked << shown.str();
    // The start-up's info records stay off the console unless a level is
    // asked for; what the operator looks for among them does not.
    EXPECT_EQ(shown.str().find("Locations loaded") != std::string::npos, !asked.empty()) << asked << shown.str();
    EXPECT_NE(shown.str().find("No audio config for auto-start"), std::string::npos) << asked << shown.str();
    EXPECT_GE(lineOf("CORS middleware disabled"), 0) << asked;
    std::ifstream debugFile(home_ / "debug.log");
    std::stringstream kept;
    kept << debugFile.rdbuf();
    EXPECT_NE(kept.str().find("] [debug] [ZX4AudioEngine] CORS middleware disabled"), std::string::npos);
  }
}

// The debug file's name may hold what another user planted there (the
// default lies in /tmp): it is left as it is, and the log goes to the state
// folder, said on the console.
TEST_F(LifecycleEndToEndTest, APlantedDebugFileIsLeftAloneAndTheLogGoesToTheStateFolder) {
  const fs::path precious = home_ / "precious.txt";
  std::ofstream(precious) << "keep me";
  const fs::path planted = home_ / "planted.log";
  fs::create_symlink(precious, planted);
  const fs::path console = home_ / "console.log";
  process_ = std::make_unique<test::ServerProcess>(
      std::vector<std::string>{"HOME=" + home_.string(), "ZX4_LOG_FILE=" + planted.string()}, std::nullopt,
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>\"" + console.string() + "\""});
  ASSERT_TRUE(process_->waitUntilListening(kPort));
  process_->signal(SIGTERM);
  ASSERT_EQ(process_->waitForExit(15s), 0);

  const auto read = [](const fs::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  };
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(read(precious), "keep me");
  const fs::path fallback = home_ / ".zx4" / "zx4-debug.log";
  EXPECT_NE(read(fallback).find("] [info] [ZX4AudioEngine] Application starting"), std::string::npos);
  const std::string shown = read(console);
  EXPECT_NE(shown.find("\"" + planted.string() + "\" cannot be opened: it is a symbolic link"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("the debug log is \"" + fallback.string() + "\" instead"), std::string::npos) << shown;
}

}  // namespace
}  // namespace zx4
