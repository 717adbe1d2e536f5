// Which client paths lie under the folders clients may browse. The tests
// give the process a temporary HOME with its own Documents configuration.

#include "server/path_validator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zx4 {
namespace {

namespace fs = std::filesystem;

class PathValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("zx4-paths-" + std::to_string(::getpid()));
    home_ = base_ / "home";
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / "inside");
    fs::create_directories(base_ / "homeward");
    fs::create_directories(base_ / "docs");
    fs::create_symlink(base_ / "homeward", home_ / "escape");
    fs::create_symlink(home_ / "inside", home_ / "alias");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "# xdg\nXDG_DOCUMENTS_DIR=\"" << (base_ / "docs").string() << "\"\n";
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    fs::remove_all(base_);
  }

  fs::path base_;
  fs::path home_;
  std::optional<std::string> savedHome_;
};

TEST_F(PathValidatorTest, RootsAreHomeDocumentsAndTheMountRoots) {
  const auto roots = PathValidator::allowedRoots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], fs::canonical(home_));
  EXPECT_EQ(roots[1], fs::canonical(base_ / "docs"));
  EXPECT_EQ(roots[2], fs::weakly_canonical("/media"));
  EXPECT_EQ(roots[3], fs::weakly_canonical("/mnt"));
}

TEST_F(PathValidatorTest, AcceptsPathsUnderARootOnly) {
  const auto home = fs::canonical(home_);
  struct Case {
    std::string path;
    std::optional<fs::path> canonical;  // none: refused
  };
  const std::vector<Case> cases{
      {"~", home},
      {"~/inside/", home / "inside"},
      {home_.string() + "/new/folder", home / "new" / "folder"},
      {home_.string() + "/./inside/../inside", home / "inside"},
      {"~/alias", home / "inside"},
      {(base_ / "docs" / "x").string(), fs::canonical(base_ / "docs") / "x"},
      {"/mnt", fs::weakly_canonical("/mnt")},
      {(base_ / "homeward").string(), std::nullopt},
      {home_.string() + "ward", std::nullopt},
      {home_.string() + "/../homeward", std::nullopt},
      {"~/escape", std::nullopt},
      {"~/escape/deeper", std::nullopt},
      {"/mntx", std::nullopt},
      {"/etc", std::nullopt},
      {std::string("~/inside\0/../../etc", 20), std::nullopt},
  };
  for (const auto& row : cases) {
    const auto result = PathValidator::validate(row.path);
    if (!row.canonical) {
      EXPECT_FALSE(result) << row.path << " -> " << (result ? result->canonical.string() : "");
      continue;
    }
    ASSERT_TRUE(result) << row.path;
    EXPECT_EQ(result->canonical, *row.canonical) << row.path;
  }
  EXPECT_EQ(PathValidator::validate("~")->root, home);
}

TEST_F(PathValidatorTest, DocumentsFallsBackToTheHomeFolder) {
  fs::remove(home_ / ".config" / "user-dirs.dirs");
  EXPECT_EQ(PathValidator::documentsDirectory(), home_ / "Documents");
}

}  // namespace
}  // namespace zx4
