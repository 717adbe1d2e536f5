// The filesystem routes' reads below the answers: reaching a path without
// following links, and listing one folder in its fixed order.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/filesystem/directory_listing.hpp"
#include "api/filesystem/no_follow_open.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace FilesystemRoutes;

class FilesystemListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "real" / "inner");
    fs::create_directories(base_ / "elsewhere" / "inner");
    fs::create_symlink(base_ / "elsewhere", base_ / "link");
  }
  // Canonical, so the paths the listing reports compare equal to these.
  test::TemporaryFolder folder_{"zx4-listing", fs::canonical(fs::temp_directory_path())};
  fs::path base_ = folder_.path();
};

// A component swapped for a link after the path was resolved is never
// followed: the holder of the item does not open through it.
TEST_F(FilesystemListingTest, TheHolderIsReachedWithoutFollowingALink) {
  const HeldItem real = openHolder(base_ / "real" / "inner");
  EXPECT_EQ(real.error, 0);
  EXPECT_EQ(real.name, "inner");
  EXPECT_TRUE(mayAccess(real, F_OK));

  const HeldItem through = openHolder(base_ / "link" / "inner");
  EXPECT_TRUE(through.error == ELOOP || through.error == ENOTDIR) << through.error;
  EXPECT_FALSE(mayAccess(through, F_OK));

  // A link in the last place is held, not followed: the caller sees a link.
  const HeldItem last = openHolder(base_ / "link");
  EXPECT_EQ(last.error, 0);
  EXPECT_EQ(last.name, "link");

  const HeldItem root = openHolder("/");
  EXPECT_EQ(root.error, 0);
  EXPECT_EQ(root.name, ".");
}

TEST_F(FilesystemListingTest, EntriesSortFoldersFirstThenByNameWithoutCaseKeepingTies) {
  const auto entry = [](std::string name, bool folder) {
    return DirectoryEntry{std::move(name), "", folder, true, true, std::nullopt, std::nullopt};
  };
  std::vector<DirectoryEntry> entries{entry("zeta.txt", false), entry("beta", true),   entry("Gamma.txt", false),
                                      entry("file2", false),    entry("Alpha", true),  entry("file10", false),
                                      entry("B", false),        entry("b", false),     entry("STRASSE", false)};
  sortEntries(entries);
  std::vector<std::string> names;
  for (const auto& item : entries) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "B", "b", "file10", "file2", "Gamma.txt", "STRASSE",
                                             "zeta.txt"}));
}

TEST_F(FilesystemListingTest, AListingHidesDotNamesAndReportsLinksAsThemselves) {
  const fs::path folder = base_ / "real";
  std::ofstream(folder / "file.txt") << "four";
  std::ofstream(folder / ".hidden") << "x";
  fs::create_symlink(base_ / "elsewhere", folder / "pointer");
  const int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const UniqueFd owner(descriptor);
  const Listing listing = listFolder(descriptor, folder);
  ASSERT_EQ(listing.error, 0);
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "inner");
  EXPECT_TRUE(listing.entries[0].isDirectory);
  EXPECT_FALSE(listing.entries[0].size);
  EXPECT_EQ(listing.entries[1].name, "file.txt");
  EXPECT_EQ(listing.entries[1].size, 4u);
  EXPECT_EQ(listing.entries[1].path, (folder / "file.txt").string());
  EXPECT_EQ(listing.entries[2].name, "pointer");
  EXPECT_FALSE(listing.entries[2].isDirectory);
}

}  // namespace
}  // namespace zx4
