// The server binary's unwind tables. An exception can only leave a function
// the unwinder finds in the binary's search table; an empty frame entry that
// starts where a function's code starts hides that function, and a refused
// request whose error passes through it aborts the process instead of being
// answered. Such entries come from the linker (see cmake/Zx4.cmake).

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zx4 {
namespace {

// The frame entries `readelf --debug-dump=frames` lists with an empty code
// range ("pc=<start>..<start>").
std::vector<std::string> emptyFrameEntries(const std::string& listing) {
  static const std::regex emptyRange(R"(FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.\1$)");
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, emptyRange)) found.push_back(line);
  }
  return found;
}

TEST(UnwindTablesTest, ReadsEmptyEntriesFromTheListing) {
  const std::string listing =
      "00000010 0000001c 00000014 FDE cie=00000000 pc=0000000000401000..0000000000401020\n"
      "00000030 0000001c 00000034 FDE cie=00000000 pc=0000000000401020..0000000000401020\n";
  EXPECT_EQ(emptyFrameEntries(listing).size(), 1u);
}

TEST(UnwindTablesTest, TheServerBinaryHasNoEmptyFrameEntry) {
  const auto listing = test::runProcess("/usr/bin/readelf", {"--debug-dump=frames", ZX4_BINARY}, {}, 120);
  ASSERT_EQ(listing.exitStatus, 0);
  ASSERT_NE(listing.output.find("FDE"), std::string::npos) << "no frame entries read";
  const auto empty = emptyFrameEntries(listing.output);
  EXPECT_TRUE(empty.empty()) << empty.size() << " empty frame entries, the first: " << empty.front();
}

}  // namespace
}  // namespace zx4
