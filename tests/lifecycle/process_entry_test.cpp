// The entry point as an operator sees it: the real binary, its output and its
// exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class ProcessEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zx4-entry-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    logFile_ = (home_ / "debug.log").string();
    useDevices(R"({"devices": [
      {"id": 40, "name": "Mic X", "manufacturer": "Maker", "uid": "mic", "inputs": 2},
      {"id": 41, "name": "Studio", "manufacturer": "Maker", "uid": "studio", "inputs": 2,
       "outputs": 2, "sampleRate": 44100},
      {"id": 42, "name": "Speakers", "manufacturer": "Maker", "uid": "spk", "outputs": 2}]})");
  }

  // The simulated machine the binary sees.
  void useDevices(const std::string& fixture) {
    devices_ = (home_ / "devices.json").string();
    std::ofstream(devices_) << fixture;
  }
  void TearDown() override { fs::remove_all(home_); }

  // The server mode runs until it is stopped: read its standard output until
  // `marker`, then end it. The limit only ends a run that never prints it: a
  // sanitizer build on a loaded machine can take many seconds to start.
  std::string outputUntil(const std::vector<std::string>& arguments, std::string_view marker) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const std::vector<std::string> environment{"HOME=" + home_.string(), "ZX4_LOG_FILE=" + logFile_,
                                               "ZX4_SIM_DEVICES=" + devices_};
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDERR_FILENO);
      for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv{const_cast<char*>(ZX4_BINARY)};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(ZX4_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (output.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{pipeFds[0], POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
      if (count <= 0) break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    return output;
  }

  test::ProcessResult run(const std::vector<std::string>& arguments) {
    return test::runProcess(ZX4_BINARY, arguments,
                            {"HOME=" + home_.string(), "ZX4_LOG_FILE=" + logFile_,
                             "ZX4_SIM_DEVICES=" + devices_});
  }
  std::string debugFile() const {
    std::ifstream file(logFile_);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // Standard output after the banner.
  static std::string afterBanner(const std::string& output) {
    const std::string rule = "=======================\n\n";
    const auto at = output.find(rule);
    return at == std::string::npos ? output : output.substr(at + rule.size());
  }

  fs::path home_;
  std::string logFile_;
  std::string devices_;
};

TEST_F(ProcessEntryTest, PrintsTheBannerFirst) {
  const auto result = run({"--devices"});
  EXPECT_EQ(result.output.rfind("\nZX4 Audio Engine v", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("\n=======================\n\n"), std::string::npos);
  EXPECT_NE(debugFile().find("] [info] [ZX4AudioEngine] Application starting version="),
            std::string::npos);
}

TEST_F(ProcessEntryTest, OnlyTheExactOptionSelectsTheListing) {
  const std::string startLines = "Starting ZX4 server on port 8080\nPress Ctrl+C to stop\n\n";
  const auto other = outputUntil({"--devices-please", "x"}, startLines);
  EXPECT_NE(other.find(startLines), std::string::npos) << other;
}

TEST_F(ProcessEntryTest, DevicesListsInputsThenOutputs) {
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(afterBanner(result.output),
            "Found 3 audio device(s):\n\n"
            "-- INPUT DEVICES --\n"
            "[IN] Mic X\n  ID: 40 | UID: mic\n  Manufacturer: Maker\n  Channels: 2 in / 0 out\n"
            "  Sample Rate: 48000 Hz\n\n"
            "[IN/OUT] Studio\n  ID: 41 | UID: studio\n  Manufacturer: Maker\n"
            "  Channels: 2 in / 2 out\n  Sample Rate: 44100 Hz\n\n"
            "-- OUTPUT DEVICES --\n"
            "[IN/OUT] Studio\n  ID: 41 | UID: studio\n  Manufacturer: Maker\n"
            "  Channels: 2 in / 2 out\n  Sample Rate: 44100 Hz\n\n"
            "[OUT] Speakers\n  ID: 42 | UID: spk\n  Manufacturer: Maker\n"
            "  Channels: 0 in / 2 out\n  Sample Rate: 48000 Hz\n\n");
  EXPECT_EQ(debugFile().find("Failed to enumerate devices"), std::string::npos);
}

TEST_F(ProcessEntryTest, DevicesWithoutInputsPrintNoInputHeading) {
  useDevices(R"({"devices": [{"id": 7, "name": "Out", "manufacturer": "M", "uid": "o", "outputs": 2}]})");
  const auto result = run({"x", "--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(afterBanner(result.output),
            "Found 1 audio device(s):\n\n-- OUTPUT DEVICES --\n[OUT] Out\n  ID: 7 | UID: o\n"
            "  Manufacturer: M\n  Channels: 0 in / 2 out\n  Sample Rate: 48000 Hz\n\n");
}

TEST_F(ProcessEntryTest, DevicesOnAMachineWithoutDevicesFails) {
  useDevices(R"({"devices": []})");
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(afterBanner(result.output), "Error: No audio devices found on this system\n");
  EXPECT_NE(debugFile().find("Failed to enumerate devices error=No audio devices found on this system"),
            std::string::npos)
      << debugFile();
}

TEST_F(ProcessEntryTest, DevicesWithoutAFixtureListsTheBuiltInSet) {
  devices_.clear();
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string interface =
      "[IN/OUT] ZX4 Virtual Interface\n  ID: 2 | UID: ZX4VirtualInterface\n  Manufacturer: ZX4\n"
      "  Channels: 16 in / 16 out\n  Sample Rate: 48000 Hz\n\n";
  EXPECT_EQ(afterBanner(result.output),
            "Found 2 audio device(s):\n\n-- INPUT DEVICES --\n" + interface +
                "-- OUTPUT DEVICES --\n" + interface +
                "[OUT] ZX4 Virtual Output\n  ID: 3 | UID: ZX4VirtualOutput\n  Manufacturer: ZX4\n"
                "  Channels: 0 in / 2 out\n  Sample Rate: 48000 Hz\n\n");
}

}  // namespace
}  // namespace zx4
