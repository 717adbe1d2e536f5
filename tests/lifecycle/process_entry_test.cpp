// The entry point as an operator sees it: the real binary, its output and its
// exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process/version_info.hpp"
#include "support/process.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// Gives each test a private home folder holding the simulated device list and the path of the
// debug log. SetUp names the log without creating it, so a test can take its existence as proof
// that the process opened it.
class ProcessEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("zx4-entry-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    logFile_ = (home_ / "debug.log").string();
    // Mic X and Speakers leave out the sample rate and one channel direction. The listing is
    // expected to show them with 48000 Hz and 0 channels.
    useDevices(R"({"devices": [
      {"id": 40, "name": "Mic X", "manufacturer": "Maker", "uid": "mic", "inputs": 2},
      {"id": 41, "name": "Studio", "manufacturer": "Maker", "uid": "studio", "inputs": 2,
       "outputs": 2, "sampleRate": 44100},
      {"id": 42, "name": "Speakers", "manufacturer": "Maker", "uid": "spk", "outputs": 2}]})");
  }

  // The simulated machine the binary sees.
  void useDevices(const std::string& fixture) {
    devices_ = (home_ / "devices.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // process is started on it.
    std::ofstream(devices_) << fixture;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Reads the paths at the time of the call, so a test may change the devices between SetUp and
  // the run.
  test::ProcessResult run(const std::vector<std::string>& arguments) {
    return test::runProcess(ZX4_BINARY, arguments,
                            {"HOME=" + home_.string(), "ZX4_LOG_FILE=" + logFile_,
                             "ZX4_SIM_DEVICES=" + devices_});
  }
  // Returns 0 when the file cannot be examined. Truncating or appending keeps the inode while
  // replacing the file by a new one changes it, so this complements the comparison of the content.
  ino_t fileInode() const {
    struct stat status {};
    return ::stat(logFile_.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  // A missing file and an empty one both give an empty string.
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
    // Without the rule the whole output comes back, so a failed comparison shows what was printed.
    return at == std::string::npos ? output : output.substr(at + rule.size());
  }

  fs::path home_;
  std::string logFile_;
  std::string devices_;
};

// A listing is not a start: the debug file, which a server running beside
// it writes into, keeps its content and stays the same file; the listing
// logs to standard error only.
TEST_F(ProcessEntryTest, PrintsTheBannerFirstAndLeavesTheDebugFileAlone) {
  // Stands for what a running server has already written; both the text and the inode must survive
  // the listing.
  const std::string serverRecord = "[2026-01-01T00:00:00.000Z] [info] [ZX4AudioEngine] Serving plain HTTP\n";
  std::ofstream(logFile_) << serverRecord;
  const auto inode = fileInode();
  const auto result = run({"--devices"});
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(result.output.rfind("\nZX4 Audio Engine v", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("\n=======================\n\n"), std::string::npos);
  EXPECT_NE(result.errors.find("[ZX4AudioEngine] Application starting"), std::string::npos) << result.errors;
  EXPECT_EQ(debugFile(), serverRecord);
  EXPECT_EQ(fileInode(), inode);
}

TEST_F(ProcessEntryTest, HelpPrintsTheUsageAndStartsNothing) {
  for (const auto* option : {"--help", "-h"}) {
    const auto result = run({option});
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.output.rfind("Usage: zx4 [--devices | --help | --version]\n", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("--devices"), std::string::npos);
    // Empty standard error shows that help is answered before the start is logged.
    EXPECT_EQ(result.errors, "");
    EXPECT_FALSE(fs::exists(logFile_)) << option;
  }
}

TEST_F(ProcessEntryTest, VersionPrintsTheBuildsVersionRecord) {
  // The expected values come from the record beside the binary, read with the engine's own reader,
  // so the test holds for any build.
  const auto [version, commit] = VersionInfo::readVersionJSON(
      {fs::path(ZX4_BINARY).parent_path() / "resources" / "version.json"});
  const auto result = run({"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "zx4 " + version + " (commit " + commit + ")\n");
  EXPECT_FALSE(fs::exists(logFile_));
}

// The script answers its help itself: it neither builds nor starts the
// engine, and needs no build tools for that.
TEST_F(ProcessEntryTest, TheRunScriptsHelpNeitherBuildsNorStarts) {
  for (const auto* option : {"--help", "-h"}) {
    // With this PATH no external tool can be found by name, so the script has to produce its help
    // with what the shell itself offers.
    const auto result = test::runProcess("/bin/bash", {ZX4_RUN_SCRIPT, option}, {"PATH=/nonexistent"});
    EXPECT_EQ(result.exitStatus, 0) << option << result.errors;
    EXPECT_EQ(result.output.rfind("Usage: scripts/run [--devices | --help | --version]\n", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("CMAKE_BUILD_PARALLEL_LEVEL"), std::string::npos);
  }
}

// Only the exact options are known; anything else is refused before the
// process logs, listens or lists anything.
TEST_F(ProcessEntryTest, AnUnknownArgumentIsRefusedWithTheUsageAndStatus2) {
  // The cases cover a longer word that begins with a known option, an unknown argument before and
  // after a known one, an unsupported short form and a trailing equals sign. The pair with --help
  // shows that a valid option does not excuse a later unknown one.
  const std::vector<std::vector<std::string>> cases{
      {"--devices-please"}, {"x", "--devices"}, {"--help", "--bogus"}, {"-v"}, {"--devices="}};
  for (const auto& arguments : cases) {
    const auto result = run(arguments);
    EXPECT_EQ(result.exitStatus, 2) << arguments.front();
    EXPECT_EQ(result.output, "") << arguments.front();
    EXPECT_EQ(result.errors.rfind("zx4: unknown argument '", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find("Usage: zx4 [--devices | --help | --version]\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(logFile_)) << arguments.front();
  }
}

TEST_F(ProcessEntryTest, DevicesListsInputsThenOutputs) {
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  // Studio has both directions and so appears under both headings, but the total counts it once:
  // three devices, four entries.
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
  EXPECT_EQ(result.errors.find("Failed to enumerate devices"), std::string::npos);
}

TEST_F(ProcessEntryTest, DevicesWithoutInputsPrintNoInputHeading) {
  // Overwrites the list written by SetUp; the heading for inputs must vanish along with its
  // entries.
  useDevices(R"({"devices": [{"id": 7, "name": "Out", "manufacturer": "M", "uid": "o", "outputs": 2}]})");
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(afterBanner(result.output),
            "Found 1 audio device(s):\n\n-- OUTPUT DEVICES --\n[OUT] Out\n  ID: 7 | UID: o\n"
            "  Manufacturer: M\n  Channels: 0 in / 2 out\n  Sample Rate: 48000 Hz\n\n");
}

TEST_F(ProcessEntryTest, DevicesOnAMachineWithoutDevicesFails) {
  useDevices(R"({"devices": []})");
  const auto result = run({"--devices"});
  // An empty machine counts as a failure: the message goes to standard output for the operator and
  // to the log on standard error.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(afterBanner(result.output), "Error: No audio devices found on this system\n");
  EXPECT_NE(result.errors.find(
                "error=No audio devices found on this system [ZX4AudioEngine] Failed to enumerate devices"),
            std::string::npos)
      << result.errors;
}

TEST_F(ProcessEntryTest, DevicesWithoutAFixtureListsTheBuiltInSet) {
  // Makes run() pass an empty ZX4_SIM_DEVICES. The file from SetUp still exists, but nothing
  // points to it.
  devices_.clear();
  const auto result = run({"--devices"});
  EXPECT_EQ(result.exitStatus, 0);
  // Kept in one string because the interface has 16 channels each way and is expected under both
  // headings.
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
