// The entry point as an operator sees it: the real binary, its output and its
// exit status.

#include <gtest/gtest.h>
#include <unistd.h>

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
  }
  void TearDown() override { fs::remove_all(home_); }

  test::ProcessResult run(const std::vector<std::string>& arguments) {
    return test::runProcess(ZX4_BINARY, arguments,
                            {"HOME=" + home_.string(), "ZX4_LOG_FILE=" + logFile_});
  }
  std::string debugFile() const {
    std::ifstream file(logFile_);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  fs::path home_;
  std::string logFile_;
};

TEST_F(ProcessEntryTest, PrintsTheBannerFirst) {
  const auto result = run({"--devices"});
  EXPECT_EQ(result.output.rfind("\nZX4 Audio Engine v", 0), 0u) << result.output;
  EXPECT_NE(result.output.find("\n=======================\n\n"), std::string::npos);
  EXPECT_NE(debugFile().find("] [info] [ZX4AudioEngine] Application starting version="),
            std::string::npos);
}

TEST_F(ProcessEntryTest, OnlyTheExactOptionSelectsTheListing) {
  const auto other = run({"--devices-please", "x"});
  EXPECT_NE(other.output.find("Starting ZX4 server on port 8080\nPress Ctrl+C to stop\n\n"),
            std::string::npos)
      << other.output;
}

}  // namespace
}  // namespace zx4
