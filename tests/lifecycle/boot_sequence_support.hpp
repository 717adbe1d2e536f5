#pragma once
// What the boot sequence suites share: the boot run in the test process, the
// "settings.json" text of a stored track, and the WAV files a test finds
// after the takes with the sizes their headers hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lifecycle/live_server_fixture.hpp"

namespace zx4::test {

// The sizes a finished WAV header holds against the file's own size.
inline bool headerMatchesFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> header(44);
  if (!file.read(reinterpret_cast<char*>(header.data()), 44)) return false;
  const auto field = [&](std::size_t at) {
    return std::uint32_t(header[at]) | std::uint32_t(header[at + 1]) << 8 | std::uint32_t(header[at + 2]) << 16 |
           std::uint32_t(header[at + 3]) << 24;
  };
  const auto size = fs::file_size(path);
  return size > 44 && field(4) == size - 8 && field(40) == size - 44;
}

// The WAV files anywhere under `folder`.
inline std::vector<fs::path> wavFilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".wav") files.push_back(entry.path());
  }
  return files;
}

// One stored track of "settings.json" in "Aud-<sublocation>", with its input
// label when it has one.
inline std::string storedTrack(int id, const std::string& sublocation, std::uint32_t state,
                               const std::optional<UUID>& label) {
  std::string text = R"({"id":)" + std::to_string(id) + R"(,"location":"Aud","sublocation":")" + sublocation +
                     R"(","language":"FR","threshold":-40.0,"gain":0.0,"trackState":)" + std::to_string(state);
  if (label) text += R"(,"hwInputLabelId":")" + label->text() + '"';
  return text + "}";
}

class BootSequenceTest : public LiveServerFixture {};

}  // namespace zx4::test
