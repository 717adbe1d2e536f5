// The generated session names: the numbering of the combinations, the walk
// from a start past taken names, and the fallback when all are taken.

#include "monitoring/session_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace zx4 {
namespace {

// Being a set, it drops repeated names, so its size also tells whether all combinations differ.
std::set<std::string> allCombinations() {
  std::set<std::string> names;
  for (std::size_t index = 0; index < SessionNames::kCombinations; ++index) names.insert(SessionNames::nameAt(index));
  return names;
}

TEST(SessionNamesTest, TheIndexNamesAnAnimalAndAColour) {
  // The colour changes fastest, with 15 colours to an animal: 14 is the first animal's last
  // colour, 15 starts the second animal, and 224 = 14 * 15 + 14 is the last combination.
  const std::map<std::size_t, std::string> cases = {
      {0, "renard-bleu"}, {1, "renard-vert"}, {14, "renard-ambre"}, {15, "hibou-bleu"}, {224, "bouquetin-ambre"}};
  for (const auto& [index, name] : cases) EXPECT_EQ(SessionNames::nameAt(index), name) << index;
  EXPECT_EQ(allCombinations().size(), 225u);
}

TEST(SessionNamesTest, TheWalkPassesTakenNamesAndWrapsAround) {
  EXPECT_EQ(SessionNames::firstFreeFrom({}, 17), "hibou-rouge");
  // Other bus names and other letter cases do not block a combination.
  EXPECT_EQ(SessionNames::firstFreeFrom({"Monitor", "Hibou-Rouge"}, 17), "hibou-rouge");
  // Indexes 223 and 224 are both taken, so the walk goes past the end and takes index 0.
  EXPECT_EQ(SessionNames::firstFreeFrom({"bouquetin-cobalt", "bouquetin-ambre"}, 223), "renard-bleu");

  // With a single free name left, the walk must find it from any of these starts, among them both
  // ends of the range.
  std::set<std::string> taken = allCombinations();
  taken.erase("lynx-ocre");
  for (const std::size_t start : {0u, 39u, 100u, 224u}) {
    EXPECT_EQ(SessionNames::firstFreeFrom(taken, start), "lynx-ocre");
  }
}

TEST(SessionNamesTest, WithEveryCombinationTakenTheNameComesFromARandomId) {
  const std::set<std::string> taken = allCombinations();
  // Both calls get the same taken names, so the difference checked below must come from the random
  // id.
  const std::string first = SessionNames::generate(taken);
  const std::string second = SessionNames::generate(taken);
  const std::regex fallback("session-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(first, fallback)) << first;
  EXPECT_TRUE(std::regex_match(second, fallback)) << second;
  EXPECT_NE(first, second);
}

TEST(SessionNamesTest, AGeneratedNameIsAlwaysAFreeCombination) {
  const std::set<std::string> combinations = allCombinations();
  // The result varies from call to call, so many draws are needed to give the taken name a chance
  // of turning up.
  for (int draw = 0; draw < 50; ++draw) {
    EXPECT_TRUE(combinations.contains(SessionNames::generate({"renard-bleu"})));
    EXPECT_NE(SessionNames::generate({"renard-bleu"}), "renard-bleu");
  }
}

}  // namespace
}  // namespace zx4
