/*
 * Runs FileNaming::validate over a table of patterns and compares the kinds of fault, their order
 * and the whole refusal sentence. The expected sentences are put together from the constants and
 * the helper below: an opening that quotes the pattern, the faults joined by commas, then the list
 * of known tokens. One test body serves two tables, one for tokens and timestamps, one for literal
 * text that a file name may not hold.
 */
#include <gtest/gtest.h>

#include "naming/file_name_pattern_error.hpp"
#include "naming/file_naming.hpp"
#include "naming_test_support.hpp"

namespace zx4 {
namespace {

using Kind = FileNaming::PatternFault::Kind;

// Closes each refusal in the tables, whatever the fault, so a new token has to be added here as
// well.
const std::string kKnown =
    ". Known tokens: {location} {lang} {date} {time} {datetime} {track} {trackname} {session} "
    "{ext}";
// {time} alone does not count as a timestamp: "{foo}-{time}" gets this fault next to the one for
// its unknown token.
const std::string kNoTimestamp =
    "it carries no timestamp \u2014 add {date} or {datetime}, without which every recording of a "
    "track aims at the same file name";

std::string unknown(const std::string& token) {
  return "'" + token +
         "' is not a token this engine knows, and would end up in the file name as it is written "
         "here";
}

// A NUL in the pattern is expected in the message as a backslash and a zero, so the sentence stays
// readable as a C string.
struct PatternValidationCase {
  std::string pattern;
  std::vector<Kind> faults;  // empty: accepted
  std::string message;
};

void PrintTo(const PatternValidationCase& c, std::ostream* os) { *os << testing::printable(c.pattern); }

class FileNamePatternValidation : public ::testing::TestWithParam<PatternValidationCase> {};

TEST_P(FileNamePatternValidation, CollectsEveryFaultInOneSentence) {
  const auto& [pattern, faults, message] = GetParam();
  // The accepted cases leave here, so their empty message is not compared with anything.
  if (faults.empty()) {
    EXPECT_NO_THROW(FileNaming::validate(pattern));
    return;
  }
  try {
    FileNaming::validate(pattern);
    // Reached only if validate returned normally; FAIL records the failure and leaves the test.
    FAIL() << "accepted " << pattern;
  } catch (const FileNamePatternError& error) {
    std::vector<Kind> kinds;
    for (const auto& fault : error.faults()) kinds.push_back(fault.kind);
    // Order and repeats count: "{date}-{x}-{x}" has to give unknownToken twice, and a missing
    // timestamp comes before the other faults.
    EXPECT_EQ(kinds, faults);
    EXPECT_EQ(error.pattern(), pattern);
    // The message is a std::string, so this compares text and not pointers.
    EXPECT_EQ(error.what(), message);
  }
}

// Reported once per pattern however often the character occurs: "../{date}/x" has two slashes and
// one such fault, followed by the one for its ".." segment.
const std::string kSlashFault =
    "its text holds '/', which a file name may not carry: a recording has to stay a single file "
    "inside its recording folder";

// A token runs from its opening brace to the next closing one, so "{x{date}" is a single unknown
// token, yet its {date} still spares it the timestamp fault. "{take" never closes and is plain
// text, leaving only the missing timestamp. An empty pattern gets the one fault for being empty,
// without a second for the timestamp. In "{date}..{time}" the dots are not a segment of their own,
// so it is accepted.
INSTANTIATE_TEST_SUITE_P(
    Sentences, FileNamePatternValidation,
    ::testing::Values(
        PatternValidationCase{std::string(FileNaming::kDefaultPattern), {}, ""},
        PatternValidationCase{"{datetime}", {}, ""}, PatternValidationCase{"take {date}", {}, ""},
        PatternValidationCase{"{date}..{time}", {}, ""},
        PatternValidationCase{"{foo}-{time}",
                       {Kind::noTimestamp, Kind::unknownToken},
                       "File name pattern '{foo}-{time}' is refused: " + kNoTimestamp + ", " +
                           unknown("{foo}") + kKnown},
        PatternValidationCase{"", {Kind::empty}, "File name pattern '' is refused: it is empty" + kKnown},
        PatternValidationCase{"{x{date}",
                       {Kind::unknownToken},
                       "File name pattern '{x{date}' is refused: " + unknown("{x{date}") + kKnown},
        PatternValidationCase{
            "{}",
            {Kind::noTimestamp, Kind::unknownToken},
            "File name pattern '{}' is refused: " + kNoTimestamp + ", " + unknown("{}") + kKnown},
        PatternValidationCase{"{take",
                       {Kind::noTimestamp},
                       "File name pattern '{take' is refused: " + kNoTimestamp + kKnown},
        PatternValidationCase{"{DATE}",
                       {Kind::noTimestamp, Kind::unknownToken},
                       "File name pattern '{DATE}' is refused: " + kNoTimestamp + ", " +
                           unknown("{DATE}") + kKnown},
        PatternValidationCase{"{date}-{x}-{x}",
                       {Kind::unknownToken, Kind::unknownToken},
                       "File name pattern '{date}-{x}-{x}' is refused: " + unknown("{x}") + ", " +
                           unknown("{x}") + kKnown}));

// Literal text that would take a recording out of its folder.
INSTANTIATE_TEST_SUITE_P(
    UnsafeLiterals, FileNamePatternValidation,
    ::testing::Values(
        PatternValidationCase{"sub/{date}",
                       {Kind::forbiddenCharacter},
                       "File name pattern 'sub/{date}' is refused: " + kSlashFault + kKnown},
        PatternValidationCase{"../{date}/x",
                       {Kind::forbiddenCharacter, Kind::dotSegment},
                       "File name pattern '../{date}/x' is refused: " + kSlashFault +
                           ", its text holds the segment '..', which names a folder, not a file "
                           "inside the recording folder" +
                           kKnown},
        PatternValidationCase{"{date}\\.",
                       {Kind::forbiddenCharacter, Kind::dotSegment},
                       "File name pattern '{date}\\.' is refused: its text holds '\\', which a "
                       "file name may not carry: a recording has to stay a single file inside "
                       "its recording folder, its text holds the segment '.', which names a "
                       "folder, not a file inside the recording folder" +
                           kKnown},
        PatternValidationCase{std::string("{date}\0x", 8),
                       {Kind::forbiddenCharacter},
                       "File name pattern '{date}\\0x' is refused: its text holds a NUL character, "
                       "which a file name "
                       "may not carry: a recording has to stay a single file inside its "
                       "recording folder" +
                           kKnown},
        PatternValidationCase{"..",
                       {Kind::noTimestamp, Kind::dotSegment},
                       "File name pattern '..' is refused: " + kNoTimestamp +
                           ", its text holds the segment '..', which names a folder, not a file "
                           "inside the recording folder" +
                           kKnown}));

}  // namespace
}  // namespace zx4
