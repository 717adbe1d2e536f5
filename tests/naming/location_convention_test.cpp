/*
 * Runs tables of worked examples through LocationConvention, the pattern that joins a location and
 * an optional sublocation into one text. One table feeds contract and compares the text it writes;
 * the other feeds validate and compares the whole refusal sentence. The two plain tests cover what
 * building an object does to the pattern: older tokens are rewritten, and equality then goes by
 * the rewritten text. The cases share no state.
 */
#include "naming/location_convention.hpp"

#include <gtest/gtest.h>

#include "naming_test_support.hpp"

namespace zx4 {
namespace {

// An empty sublocation and none are separate inputs, so that both can be shown to give the same
// text.
struct ContractCase {
  std::string convention;
  std::string location;
  std::optional<std::string> sublocation;
  std::string result;
};

void PrintTo(const ContractCase& c, std::ostream* os) {
  *os << testing::printable(c.convention + " " + c.location);
}

class LocationConventionContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(LocationConventionContract, WritesTheCoupleAsOneText) {
  const auto& [convention, location, sublocation, result] = GetParam();
  EXPECT_EQ(LocationConvention(convention).contract(location, sublocation), result);
}

// The hyphen or dot beside a missing sublocation goes with it, on whichever side it stands, but a
// slash stays: "Aud" alone gives "Aud/". {room} is filled like {sublocation}, while the unknown
// {floor} is copied through and the 01 is then not written.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LocationConventionContract,
    ::testing::Values(ContractCase{"{location}-{sublocation}", "Aud", "01", "Aud-01"},
                      ContractCase{"{location}-{sublocation}", "Aud", std::nullopt, "Aud"},
                      ContractCase{"{location}-{sublocation}", "Aud", "", "Aud"},
                      ContractCase{"{sublocation}.{location}", "Aud", "01", "01.Aud"},
                      ContractCase{"{sublocation}.{location}", "Aud", std::nullopt, "Aud"},
                      ContractCase{"{location}{sublocation}", "Aud", "01", "Aud01"},
                      ContractCase{"{location}/{sublocation}", "Aud", std::nullopt, "Aud/"},
                      ContractCase{"{location} {room}", "Aud", "01", "Aud 01"},
                      ContractCase{"{location}-{floor}", "Aud", "01", "Aud-{floor}"}));

struct ValidationCase {
  std::string pattern;
  std::optional<std::string> message;  // none: accepted
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << testing::printable(c.pattern); }

class LocationConventionValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(LocationConventionValidation, RefusesWithOneSentence) {
  const auto& [pattern, message] = GetParam();
  if (!message) {
    EXPECT_NO_THROW(LocationConvention::validate(pattern));
    return;
  }
  try {
    LocationConvention::validate(pattern);
    // Without this, a pattern that is accepted would pass unnoticed, as the checks sit in the
    // catch block.
    FAIL() << "accepted " << pattern;
  } catch (const LocationConventionError& error) {
    EXPECT_EQ(error.what(), *message);
    EXPECT_EQ(error.pattern(), pattern);
  }
}

// Text without tokens is accepted, an empty pattern is not. '{Site}-{}' holds two unknown tokens:
// both are reported in the order they stand, and the known tokens are listed once at the end.
INSTANTIATE_TEST_SUITE_P(
    Sentences, LocationConventionValidation,
    ::testing::Values(
        ValidationCase{"{location}-{sublocation}", std::nullopt},
        ValidationCase{"{site}-{room}", std::nullopt}, ValidationCase{"Aud", std::nullopt},
        ValidationCase{"{location}-{floor}",
                       "Location convention '{location}-{floor}' is refused: '{floor}' is not a "
                       "token this engine knows, and would end up in every location as it is "
                       "written here. Known tokens: {location} {sublocation}"},
        ValidationCase{"",
                       "Location convention '' is refused: it is empty \u2014 a location has "
                       "to be written somehow. Known tokens: {location} {sublocation}"},
        ValidationCase{"{Site}-{}",
                       "Location convention '{Site}-{}' is refused: '{Site}' is not a token this "
                       "engine knows, and would end up in every location as it is written here, "
                       "'{}' is not a token this engine knows, and would end up in every "
                       "location as it is written here. Known tokens: {location} "
                       "{sublocation}"}));

TEST(LocationConvention, RewritesLegacyTokensWhenBuilt) {
  EXPECT_EQ(LocationConvention("{site}-{room}").pattern(), "{location}-{sublocation}");
  // Token names are case-sensitive: {site} becomes {location}, {Site} stays as written.
  EXPECT_EQ(LocationConvention("{Site}").pattern(), "{Site}");
  EXPECT_EQ(LocationConvention::defaultConvention().pattern(), "{location}-{sublocation}");
}

TEST(LocationConvention, EqualsByCanonicalPatternText) {
  EXPECT_EQ(LocationConvention("{site}-{room}"), LocationConvention::defaultConvention());
  // The left text writes the accented e as one code point, the right as e plus a combining accent;
  // the bytes differ, yet the two must compare equal.
  EXPECT_EQ(LocationConvention("Caf\u00e9-{location}"),
            LocationConvention("Cafe\u0301-{location}"));
  EXPECT_NE(LocationConvention("{location}"), LocationConvention("{location}-{sublocation}"));
}

}  // namespace
}  // namespace zx4
