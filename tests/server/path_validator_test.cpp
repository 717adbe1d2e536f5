// Which client paths lie under the folders clients may browse. The tests
// give the process a temporary HOME with its own Documents configuration.

#include "server/path_validator.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// The fixture builds a new folder tree for the test, points HOME at it before the body runs and
// puts the saved HOME back afterwards. "home" and "docs" end up as allowed roots, while "homeward"
// is their sibling and lies under no root.
class PathValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = base_ / "home";
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / "inside");
    // The name starts with the same letters as "home", so a check that compares text instead of
    // whole path components would wrongly take it for a folder inside home.
    fs::create_directories(base_ / "homeward");
    fs::create_directories(base_ / "docs");
    // This link lies in home but leads out of it, while "alias" below leads to another folder in
    // home. Together they show that the target decides, not the place of the link.
    fs::create_symlink(base_ / "homeward", home_ / "escape");
    fs::create_symlink(home_ / "inside", home_ / "alias");
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // validator call reads it.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "# xdg\nXDG_DOCUMENTS_DIR=\"" << (base_ / "docs").string() << "\"\n";
    // The value is copied into a string because the setenv that follows may invalidate the pointer
    // getenv returned.
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
  }

  test::TemporaryFolder folder_{"zx4-paths"};
  // Members are initialised in the order they are declared, so folder_ has to stay above this
  // line.
  fs::path base_ = folder_.path();
  fs::path home_;
  std::optional<std::string> savedHome_;
};

TEST_F(PathValidatorTest, RootsAreHomeDocumentsAndTheMountFolders) {
  const std::string user = ::getpwuid(::geteuid())->pw_name;
  EXPECT_EQ(PathValidator::volumeFolders(), (std::vector<fs::path>{fs::path("/media") / user, "/mnt"}));
  // weakly_canonical is used because these folders may not exist on the machine that runs the
  // test; canonical would throw.
  const std::vector<fs::path> mounts{fs::weakly_canonical(fs::path("/media") / user), fs::weakly_canonical("/mnt")};
  // The vectors are compared element by element, so the order counts too: home, Documents, then
  // the mount folders.
  auto expected = std::vector<fs::path>{fs::canonical(home_), fs::canonical(base_ / "docs")};
  expected.insert(expected.end(), mounts.begin(), mounts.end());
  EXPECT_EQ(PathValidator::allowedRoots(), expected);

  // A Documents folder that does not exist is no root.
  fs::remove(base_ / "docs");
  expected = {fs::canonical(home_)};
  expected.insert(expected.end(), mounts.begin(), mounts.end());
  EXPECT_EQ(PathValidator::allowedRoots(), expected);
  // The same path is accepted while docs exists, so the roots have to follow the file system as it
  // is at the time of the call.
  EXPECT_FALSE(PathValidator::validate((base_ / "docs" / "x").string()));
}

TEST_F(PathValidatorTest, TheStateFolderAndHiddenFoldersArePrivate) {
  fs::create_directories(home_ / ".zx4");
  // The link has no dot in its name but leads into .zx4, so "~/state/tls" can be found private
  // only by its resolved path.
  fs::create_symlink(home_ / ".zx4", home_ / "state");
  // In the third row "..hmm" begins with a dot but is cancelled by the ".." after it. The path
  // resolves to ~/inside/x, which has no hidden component.
  const std::vector<std::pair<std::string, bool>> cases{
      {"~", false},
      {"~/inside/new", false},
      {"~/inside/..hmm/../x", false},
      {"~/.zx4", true},
      {"~/.zx4/global-settings.json", true},
      {"~/state/tls", true},
      {"~/.ssh", true},
      {"~/inside/.git/config", true},
      {"~/inside/.new", true},
  };
  for (const auto& [path, hidden] : cases) {
    const auto validated = PathValidator::validate(path);
    // A private path still validates. Being allowed and being private are separate questions, and
    // a caller has to ask both.
    ASSERT_TRUE(validated) << path;
    EXPECT_EQ(PathValidator::isPrivate(*validated), hidden) << path;
  }

  // A Documents folder that lies in a hidden folder of home is a root of its
  // own: what lies in it is not hidden.
  fs::create_directories(home_ / ".local" / "docs" / ".cache");
  // Opening the stream truncates the file, so this line replaces the docs entry SetUp wrote. $HOME
  // stands for the temporary home.
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/.local/docs\"\n";
  for (const auto& [path, hidden] : std::vector<std::pair<std::string, bool>>{
           {"~/.local/docs/takes", false}, {"~/.local/docs/.cache", true}, {"~/.local/other", true}}) {
    const auto validated = PathValidator::validate(path);
    ASSERT_TRUE(validated) << path;
    EXPECT_EQ(PathValidator::isPrivate(*validated), hidden) << path;
  }
}

TEST_F(PathValidatorTest, AcceptsPathsUnderARootOnly) {
  const auto home = fs::canonical(home_);
  struct Case {
    std::string path;
    std::optional<fs::path> canonical;  // none: refused
  };
  // Home plus "ward" spells the sibling folder "homeward", and "/mntx" does the same to "/mnt".
  // The last row gives its length because a plain C string would end at the NUL and leave
  // "~/inside", a path that is accepted.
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
  // The fixture creates no Documents folder, so the fallback is a path built from HOME, whether or
  // not the folder exists.
  EXPECT_EQ(PathValidator::documentsDirectory(), home_ / "Documents");
}

}  // namespace
}  // namespace zx4
