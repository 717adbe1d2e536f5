/*
 * Checks whether a registry declares a location couple, which couple comes first, and how a
 * track's refused couple is explained. The registries are plain vectors of nodes that locationNode
 * builds and that parent ids link, so no store takes part. The lookup cases share one registry,
 * while the first-couple test arranges its own through sort numbers. The error tests compare whole
 * sentences, so a change of wording has to be made here too.
 */
#include "naming/declared_couples.hpp"

#include <gtest/gtest.h>

#include "naming_test_support.hpp"

namespace zx4 {
namespace {

Location locationNode(std::string code, std::int64_t sortOrder = 0,
              std::optional<UUID> parent = std::nullopt) {
  // The name is built before the code is moved from, since a braced list is evaluated left to
  // right. It differs from the code ("name-Aud" against "Aud"), so a lookup by name would fail the
  // cases.
  return {UUID::random(), "name-" + code, std::move(code), parent, sortOrder};
}

struct DeclaresCase {
  std::string location;
  std::optional<std::string> sublocation;
  bool declared;
};

void PrintTo(const DeclaresCase& c, std::ostream* os) {
  *os << testing::printable(c.location + "/" + c.sublocation.value_or("-"));
}

class DeclaredCouples : public ::testing::TestWithParam<DeclaresCase> {};

TEST_P(DeclaredCouples, MatchDirectChildrenOfATopLevelCode) {
  const auto aud = locationNode("Aud");
  const auto room = locationNode("03", 0, aud.id);
  const auto nested = locationNode("Nested", 0, aud.id);
  const auto grandchild = locationNode("04", 0, nested.id);
  // A second top-level node with the same code. Only this one has "05", so a search that stopped
  // at the first "Aud" would miss it.
  const auto otherAud = locationNode("Aud");
  const auto otherRoom = locationNode("05", 0, otherAud.id);
  // Held with one composed character, while the case asks with "e" and a combining accent: a byte
  // comparison would not match them.
  const auto composed = locationNode("Caf\u00e9");
  const auto composedRoom = locationNode("01", 0, composed.id);
  const auto empty = locationNode("");
  const auto emptyRoom = locationNode("E1", 0, empty.id);
  const std::vector<Location> registry{aud,       room,     nested,       grandchild, otherAud,
                                       otherRoom, composed, composedRoom, empty,      emptyRoom};
  const auto& [location, sublocation, declared] = GetParam();
  EXPECT_EQ(declares(registry, location, sublocation), declared);
}

INSTANTIATE_TEST_SUITE_P(
    Couples, DeclaredCouples,
    ::testing::Values(DeclaresCase{"Aud", "03", true}, DeclaresCase{"Aud", "3", false},
                      DeclaresCase{"aud", "03", false}, DeclaresCase{"Aud", "03 ", false},
                      DeclaresCase{"Aud", "04", false},     // a grandchild
                      DeclaresCase{"Nested", "04", false},  // parent is not top-level
                      DeclaresCase{"Aud", "05", true},      // under another node coded Aud
                      DeclaresCase{"Aud", std::nullopt, false}, DeclaresCase{"Aud", "", false},
                      DeclaresCase{"Cafe\u0301", "01", true},  // canonically equivalent
                      DeclaresCase{"", "E1", true}));

// Sort order decides, not the place in the vector. The node without a code (0) is passed over,
// Bare (1) has only a child without a code, so Hall (2) is taken. Its children H1 and H2 tie at 1,
// ahead of H9 at 5, and the one listed first wins.
TEST(FirstCouple, SkipsNodesThatCannotYieldACouple) {
  const auto emptyCode = locationNode("", 0);
  const auto emptyCodeRoom = locationNode("R0", 0, emptyCode.id);
  const auto bare = locationNode("Bare", 1);
  const auto bareRoom = locationNode("", 0, bare.id);
  const auto hall = locationNode("Hall", 2);
  const auto late = locationNode("H9", 5, hall.id);
  const auto firstEqual = locationNode("H1", 1, hall.id);
  const auto secondEqual = locationNode("H2", 1, hall.id);
  const std::vector<Location> registry{hall,      late,          firstEqual, secondEqual,
                                       emptyCode, emptyCodeRoom, bare,       bareRoom};
  EXPECT_EQ(firstCouple(registry), (LocationCouple{"Hall", "H1"}));
  EXPECT_EQ(firstCouple({}), std::nullopt);
  EXPECT_EQ(firstCouple({hall, bare}), std::nullopt);
}

TEST(TrackLocationError, TellsWhatToDeclareAndWhere) {
  const auto undeclared =
      TrackLocationError::refusing("Aud", "03", LocationConvention::defaultConvention());
  EXPECT_EQ(undeclared.kind(), TrackLocationErrorCase::undeclaredCouple);
  EXPECT_STREQ(undeclared.what(),
               "Location 'Aud-03' is not declared: the location registry has no sublocation '03' "
               "under 'Aud'. Declare it there (Settings \u2192 Locations), then set it on the "
               "track.");

  // An empty sublocation selects the other kind of error. Its sentence names the bare location,
  // although this convention shows only the sublocation.
  const auto missing = TrackLocationError::refusing("Aud", "", LocationConvention("{sublocation}"));
  EXPECT_EQ(missing.kind(), TrackLocationErrorCase::roomMissing);
  EXPECT_STREQ(missing.what(),
               "Location 'Aud' has no sublocation: a location is a couple, location and "
               "sublocation. Pick a sublocation declared under 'Aud' in the location registry "
               "(Settings \u2192 Locations).");
  EXPECT_EQ(missing, TrackLocationError::roomMissing("Aud"));

  const auto dotted = TrackLocationError::undeclaredCouple(
      "Aud", "03", LocationConvention("{sublocation}.{location}"));
  EXPECT_TRUE(std::string(dotted.what()).starts_with("Location '03.Aud' is not declared"));
}

}  // namespace
}  // namespace zx4
