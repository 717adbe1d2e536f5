/*
 * Checks how the version record is picked from a list of candidate files, when it falls back to
 * fixed values, and that the current version is computed once. The file tests write small JSON
 * files into a temporary folder and pass their paths in order.
 */
#include "common/process/version_info.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class VersionInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "a");
    fs::create_directories(folder_ / "b");
  }
  fs::path write(const std::string& name, const std::string& content) {
    const auto path = folder_ / name;
    std::ofstream(path) << content;
    return path;
  }
  // Declared before folder_, which is initialized from its path.
  test::TemporaryFolder temporary_{"zx4-version"};
  fs::path folder_ = temporary_.path();
};

TEST_F(VersionInfoTest, ReadsTheFirstCandidateThatExists) {
  const auto first = write("a/version.json", R"({"version":"1.2.3","commit":"abc","extra":1})");
  const auto second = write("b/version.json", R"({"version":"9","commit":"zzz"})");
  // The missing path is skipped, the second file is ignored and the extra key does no harm.
  EXPECT_EQ(VersionInfo::readVersionJSON({folder_ / "none.json", first, second}),
            (std::pair<std::string, std::string>{"1.2.3", "abc"}));
}

TEST_F(VersionInfoTest, FallsBackWhenMissingOrIncomplete) {
  const std::pair<std::string, std::string> fallback{"dev", "unknown"};
  EXPECT_EQ(VersionInfo::readVersionJSON({folder_ / "none.json"}), fallback);
  // A version without a commit gives the whole fallback, not "1.0" paired with "unknown".
  EXPECT_EQ(VersionInfo::readVersionJSON({write("a/v1.json", R"({"version":"1.0"})")}), fallback);
  EXPECT_EQ(VersionInfo::readVersionJSON({write("a/v2.json", R"({"version":1,"commit":"x"})")}),
            fallback);
  EXPECT_EQ(VersionInfo::readVersionJSON({write("a/v3.json", "not json")}), fallback);
}

TEST(VersionInfo, IsComputedOnce) {
  const auto& first = VersionInfo::current();
  const auto& second = VersionInfo::current();
  // Equal addresses show that both calls return the same object.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.buildDate.size(), 20u);  // 2026-12-13T18:38:43Z
}

}  // namespace
}  // namespace zx4
