#pragma once
// What the location store suites share: a store on a temporary folder with
// its runtime's control strand running, the refusals it answers, its names
// read on the strand, and saves that no one can get through.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "naming/location_store.hpp"
#include "naming/location_tree.hpp"
#include "naming_test_support.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {

inline Location node(std::string name, std::optional<UUID> parent = std::nullopt,
                     std::int64_t sortOrder = 0, std::string code = "") {
  return {UUID::random(), std::move(name), code.empty() ? "c" : std::move(code), parent, sortOrder};
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class LocationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.startControlThread(); }

  std::filesystem::path stateFolder() const { return folder.path() / "state"; }
  std::filesystem::path file() const { return stateFolder() / "locations.json"; }

  void run(asio::awaitable<void> task) { testing::runOnStrand(runtime, std::move(task)); }

  struct Refused {
    LocationStoreErrorCase kind = LocationStoreErrorCase::ioError;
    std::string message;
  };

  Refused failure(asio::awaitable<void> task) {
    Refused refused;
    const auto outcome =
        testing::refusal<LocationStoreError>(runtime, std::move(task), [&](const auto& error) {
          refused = {error.kind(), error.what()};
        });
    EXPECT_EQ(outcome, "");
    return refused;
  }

  // Reads the store on its strand.
  template <typename Read>
  auto onStrand(Read read) {
    return testing::runOnStrand(runtime, [&]() -> asio::awaitable<decltype(read())> { co_return read(); }());
  }

  std::vector<std::string> names() {
    return onStrand([&] {
      std::vector<std::string> result;
      for (const auto& location : store.all()) result.push_back(location.name);
      return result;
    });
  }

  // A regular file where the state folder was: no save can get through,
  // whoever runs the test.
  void breakSaves() {
    std::filesystem::rename(stateFolder(), folder.path() / "moved");
    writeText(stateFolder(), "not a folder");
  }

  Runtime runtime;
  test::TemporaryFolder folder;
  LocationStore store{runtime.blocking(), file()};
};

}  // namespace zx4
