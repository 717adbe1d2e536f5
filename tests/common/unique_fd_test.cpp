#include "common/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace zx4 {
namespace {

// The process's open descriptors, not counting the one that lists them.
int openDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* item = ::readdir(folder)) {
    if (item->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count - 1;
}

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

struct GivingUp {
  std::string name;
  // Ends `owner`'s hold on its descriptor; the descriptor is closed after.
  std::function<void(UniqueFd& owner)> giveUp;
};

// Whichever way an owner lets go, the number it held is closed once: when a
// new file gets that number, the old owner's end leaves the new file open.
TEST(UniqueFdTest, AnOwnerThatLetGoNeverClosesTheNumberAgain) {
  const std::vector<GivingUp> ways{
      {"move construction", [](UniqueFd& owner) { UniqueFd taker(std::move(owner)); }},
      {"move assignment",
       [](UniqueFd& owner) {
         UniqueFd taker(openNull());
         taker = std::move(owner);
       }},
      {"release", [](UniqueFd& owner) { ::close(owner.release()); }},
      {"close", [](UniqueFd& owner) { EXPECT_EQ(owner.close(), 0); }},
      {"reset", [](UniqueFd& owner) { owner.reset(); }},
  };
  const int before = openDescriptorCount();
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    int reused = -1;
    {
      UniqueFd owner(openNull());
      const int number = owner.get();
      ASSERT_GE(number, 0);
      way.giveUp(owner);
      EXPECT_FALSE(owner);
      EXPECT_FALSE(isOpen(number));
      reused = openNull();
      ASSERT_EQ(reused, number);  // the lowest free number is handed out again
    }
    EXPECT_TRUE(isOpen(reused));
    ::close(reused);
    EXPECT_EQ(openDescriptorCount(), before);
  }
}

TEST(UniqueFdTest, TheEndOfAnOwnerClosesItsDescriptorAndKeepsErrno) {
  const int before = openDescriptorCount();
  int number = -1;
  {
    UniqueFd owner(openNull());
    number = owner.get();
    EXPECT_TRUE(owner);
    EXPECT_EQ(openDescriptorCount(), before + 1);
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(isOpen(number));
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(UniqueFdTest, ResetAndSelfMoveKeepTheDescriptorTheyAlreadyHold) {
  const int before = openDescriptorCount();
  UniqueFd owner(openNull());
  const int first = owner.get();
  owner.reset(first);
  EXPECT_TRUE(isOpen(first));
  auto& same = owner;
  owner = std::move(same);
  EXPECT_EQ(owner.get(), first);
  EXPECT_TRUE(isOpen(first));

  const int second = openNull();
  owner.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(owner.get(), second);
  owner.reset();
  EXPECT_FALSE(owner.valid());
  EXPECT_EQ(openDescriptorCount(), before);
}

// A close that fails is reported to the caller that asked for it, and the
// owner is empty afterwards either way.
TEST(UniqueFdTest, CloseReportsItsFailure) {
  UniqueFd empty;
  errno = 0;
  EXPECT_EQ(empty.close(), -1);
  EXPECT_EQ(errno, EBADF);

  const int number = openNull();
  UniqueFd owner(number);
  ::close(number);  // closed behind the owner's back, so its close fails
  errno = 0;
  EXPECT_EQ(owner.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(owner);
}

}  // namespace
}  // namespace zx4
