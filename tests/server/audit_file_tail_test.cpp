// Reading a file's lines backwards from its end, block by block.

#include "server/audit_file_tail.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unique_fd.hpp"

namespace zx4 {
namespace {

// Checks a backward line reader on small contents held in an anonymous memory file. The helper
// writes the content, lets the reader hand each line to a visitor that copies it, and returns the
// lines in the order they came. A table then varies block size, line limit and window, and a last
// test ends the visit early.
std::vector<std::string> linesBackwards(const std::string& content, const BackwardLineReading& reading,
                                        std::size_t wanted = SIZE_MAX) {
  UniqueFd file(::memfd_create("tail", MFD_CLOEXEC));
  EXPECT_TRUE(file);
  EXPECT_EQ(::write(file.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  std::vector<std::string> lines;
  visitLinesBackwards(file.get(), content.size(), reading, [&](std::string_view line) {
    lines.emplace_back(line);
    // False ends the visit, so the line that reaches the wanted count is still kept.
    return lines.size() < wanted;
  });
  return lines;
}

TEST(AuditFileTailTest, HandsOverTheLinesFromTheLastToTheFirst) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string content;
    BackwardLineReading reading;
    Lines lines;
  };
  const std::string longLine(10, 'x');
  // A final feed leaves an empty line behind it, which comes first. With maxBytes 10 the 19 bytes
  // are read from offset 9, inside "second", so only "third" is whole; 3 of 6 bytes begin right
  // after a feed and keep "cd".
  const std::vector<Case> cases{
      {"lines across blocks", "a\nbb\nccc\n", {.blockBytes = 2}, {"", "ccc", "bb", "a"}},
      {"one block for all", "a\nbb\nccc\n", {.blockBytes = 4096}, {"", "ccc", "bb", "a"}},
      {"a last line without its feed", "a\nbb", {.blockBytes = 3}, {"bb", "a"}},
      {"an empty file", "", {.blockBytes = 3}, {""}},
      {"empty lines", "\n\na\n", {.blockBytes = 1}, {"", "a", "", ""}},
      {"a line of the longest length", "12345\n", {.blockBytes = 2, .maxLineBytes = 5}, {"", "12345"}},
      {"a longer line passed over", "a\n" + longLine + "\nb\n" + longLine,
       {.blockBytes = 3, .maxLineBytes = 5}, {"b", "a"}},
      {"the window cuts a line", "first\nsecond\nthird\n", {.blockBytes = 4, .maxBytes = 10}, {"", "third"}},
      {"a line starting at the window", "ab\ncd\n", {.blockBytes = 2, .maxBytes = 3}, {"", "cd"}},
      {"a window larger than the file", "ab\ncd\n", {.blockBytes = 2, .maxBytes = 100}, {"", "cd", "ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesBackwards(c.content, c.reading), c.lines) << c.name;
}

TEST(AuditFileTailTest, StopsWhenTheVisitorHasEnough) {
  EXPECT_EQ(linesBackwards("a\nb\nc\nd", {.blockBytes = 1}, 2), (std::vector<std::string>{"d", "c"}));
}

}  // namespace
}  // namespace zx4
