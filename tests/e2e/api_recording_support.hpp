#pragma once
// What the recording control suites share: a server whose recordings go to
// a folder inside its temporary HOME, tracks made through the API, a
// "/ws/levels" client, waits with generous limits, and the length of a WAV
// file as Python's wave module reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/global_settings.hpp"
#include "support/api_server.hpp"
#include "support/process.hpp"

namespace zx4 {

class APIRecordingTest : public test::APIServerTest {
 protected:
  explicit APIRecordingTest(test::APIServer::Home home = test::APIServer::Home::onDisk) : APIServerTest(home) {}

  void SetUp() override {
    APIServerTest::SetUp();
    if (IsSkipped()) return;
    writeGlobalSettings(GlobalSettingsFile{});
  }

  // `settings` with NTP off and the recordings in one folder, as the
  // server is to find them at its start.
  void writeGlobalSettings(GlobalSettingsFile settings) {
    settings.settings.sync.ntpEnabled = false;
    settings.settings.recording.primaryPath = recordingFolder().string();
    settings.settings.recording.secondaryPath.reset();
    std::ofstream(server_.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  }

  // Where the seeded settings send the recordings, until a test chooses
  // another folder.
  std::filesystem::path recordingFolder() const { return folder_.empty() ? server_.home() / "Recordings" : folder_; }

  void createTracks(int count) {
    for (int id = 1; id <= count; ++id) {
      ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201) << id;
    }
  }

  // The WAV files of the recording folder, by name.
  std::vector<std::filesystem::path> recordedFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recordingFolder(), error)) {
      if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Primary files the server's writers have closed so far.
  std::size_t closedFiles() const {
    const auto log = server_.debugLog();
    std::size_t count = 0;
    for (auto at = log.find("Primary writer closed"); at != std::string::npos;
         at = log.find("Primary writer closed", at + 1)) {
      ++count;
    }
    return count;
  }

  static bool waitUntil(const std::function<bool()>& condition,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    return test::waitUntil(condition, limit);
  }

  // The render clock: samples the render core has metered, one per input
  // channel and frame, in a 32-bit counter that wraps.
  std::uint32_t renderedSamples() {
    return nlohmann::json::parse(server_.request("GET", "/api/levels").body).at("samplesProcessed");
  }
  // Frames of the built-in simulated interface (16 inputs) between two
  // readings of the render clock.
  static std::uint64_t framesBetween(std::uint32_t earlier, std::uint32_t later) {
    return static_cast<std::uint32_t>(later - earlier) / 16;
  }

  // Frames and rate of a WAV file as Python's wave module reads it; none
  // when it cannot read it.
  struct WAVLength {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
  };
  static std::optional<WAVLength> readWithPython(const std::filesystem::path& file) {
    const auto result = test::runProcess(
        "/usr/bin/python3", {"-c", "import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnframes(), w.getframerate())",
                    file.string()});
    if (result.exitStatus != 0) return std::nullopt;
    WAVLength length;
    std::istringstream(result.output) >> length.frames >> length.rate;
    return length;
  }

  test::LevelsClient levels_;
  std::filesystem::path folder_;
};

}  // namespace zx4
