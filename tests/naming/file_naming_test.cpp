/*
 * Checks how a pattern and a track's values become a file name, one at a time through
 * generateFilename and as a batch through renderedNames. Most tests freeze the clock at one
 * instant, so dates and times can be written out in the expectations; a ticking clock shows how
 * often the time is read. The two ways differ on a name that is not a single file name: the first
 * throws, the second returns it. The last tests cover the default pattern and the display name
 * that {trackname} falls back on.
 */
#include "naming/file_naming.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "naming/file_name_pattern_error.hpp"
#include "naming_test_support.hpp"

namespace zx4 {
namespace {

using testing::fixedInstant;
using testing::makeTrack;

// The pattern goes in without a call to validate, which lets the cases use patterns that
// validation would refuse, such as "{foo}-{date}" with its unknown token.
FileNaming namingFor(std::string pattern, const LocationConvention& convention =
                                              LocationConvention::defaultConvention()) {
  return FileNaming(std::move(pattern), convention, std::make_shared<FrozenClock>(fixedInstant()));
}

FileNaming::Context context(std::string location, std::string language = "fr",
                            std::optional<std::uint16_t> trackId = 3,
                            std::optional<std::string> trackName = std::nullopt,
                            AudioFileFormat format = AudioFileFormat::wav) {
  // The fifth field stays unset throughout, and the {session} case expects that token to leave
  // nothing behind.
  return {std::move(location),  std::move(language), trackId,
          std::move(trackName), std::nullopt,        format};
}

struct NameCase {
  std::string pattern;
  FileNaming::Context context;
  std::string filename;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << testing::printable(c.pattern + " " + c.context.location);
}

class FileNameRendering : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameRendering, RendersOneFileName) {
  EXPECT_EQ(namingFor(GetParam().pattern).generateFilename(GetParam().context),
            GetParam().filename);
}

// A token without a value takes one separator with it: "{location}-{track}-{date}" without a track
// gives "Aud-20240305.wav", not a double dash. Unknown tokens stay as written. The extension is
// appended when the pattern has no {ext}; "{a{ext}-{date}" contains that text inside an unknown
// token, so it ends up with no extension at all. Track numbers are padded to three digits, 7 to
// 007, and the language is upper-cased beyond ASCII too.
INSTANTIATE_TEST_SUITE_P(
    Tokens, FileNameRendering,
    ::testing::Values(
        NameCase{"{location}-{date}-{time}.{ext}", context("Aud-01"), "Aud-01-20240305-070809.wav"},
        NameCase{"{location}-{date}.{ext}", context("Aud", "fr", 3, {}, AudioFileFormat::flac),
                 "Aud-20240305.flac"},
        NameCase{"{location}-{date}", context("Aud", "fr", 3, {}, AudioFileFormat::mp3),
                 "Aud-20240305.mp3"},
        NameCase{"{a{ext}-{date}", context("Aud"), "{a{ext}-20240305"},
        NameCase{"{foo}-{date}", context("Aud"), "{foo}-20240305.wav"},
        NameCase{"{track}-{date}", context("Aud", "fr", 7), "007-20240305.wav"},
        NameCase{"{track}-{date}", context("Aud", "fr", 256), "256-20240305.wav"},
        NameCase{"{location}-{track}-{date}", context("Aud", "fr", std::nullopt),
                 "Aud-20240305.wav"},
        NameCase{"{location}-{session}-{date}", context("Aud"), "Aud-20240305.wav"},
        NameCase{"{lang}_{datetime}", context("Aud", "fr"), "FR_20240305-070809.wav"},
        NameCase{"{lang}_{date}", context("Aud", "\u00e9s"), "\u00c9S_20240305.wav"},
        NameCase{"{location}_{date}", context("a/b\\c:d*e?f\"g<h>i|j k.l"),
                 "a_b_c_d_e_f_g_h_i_j k.l_20240305.wav"},
        NameCase{"{trackname}_{date}", context("Aud", "fr", 3, "Voix: 1/2"),
                 "Voix_ 1_2_20240305.wav"},
        NameCase{"{location}_{trackname}_{date}", context("Aud", "fr", 3, std::nullopt),
                 "Aud_20240305.wav"}));

TEST(FileNaming, NamesATrackThroughItsContext) {
  // A track's context gives the contracted location, the three-digit track
  // number and the display name with its space; ".wav" is appended since the
  // pattern has no {ext}.
  const auto naming = namingFor("{location}_{track}_{trackname}_{date}");
  const auto track = makeTrack(3, "Aud", std::nullopt, "fr");
  EXPECT_EQ(naming.generateFilename(naming.contextFor(track, AudioFileFormat::wav)),
            "Aud_003_Aud fr_20240305.wav");

  // The custom name "Host" does not show because the default pattern has no {trackname}. The
  // format alone decides the extension, here ".bwf".
  const auto couple = makeTrack(4, "Aud", "01", "en", "Host");
  EXPECT_EQ(namingFor(std::string(FileNaming::kDefaultPattern))
                .generateFilename(naming.contextFor(couple, AudioFileFormat::bwf)),
            "Aud-01-20240305-070809.bwf");
}

TEST(FileNaming, DatesFollowTheLocalTimeZone) {
  // Five hours behind UTC, so 07:08:09 becomes 02:08:09.
  testing::useTimeZone("EST5");
  const auto name = namingFor("{datetime}").generateFilename(context("Aud"));
  // The zone belongs to the whole process, so it is put back before the check; later tests expect
  // UTC times.
  testing::useTimeZone("UTC0");
  EXPECT_EQ(name, "20240305-020809.wav");
}

// Counts its readings; each one a second later than the last.
class TickingClock final : public TimeProvider {
 public:
  SystemTime correctedNowSync() const override {
    return fixedInstant() + std::chrono::seconds(readings_.fetch_add(1));
  }
  int readings() const { return readings_.load(); }

 private:
  // Mutable because the clock is read through a const method.
  mutable std::atomic<int> readings_{0};
};

TEST(FileNaming, ReadsTheClockOncePerName) {
  auto clock = std::make_shared<TickingClock>();
  const FileNaming naming("{date}-{time}-{datetime}", LocationConvention::defaultConvention(),
                          clock);
  // A second reading would return a later second and show as 070810 in one of the tokens.
  EXPECT_EQ(naming.generateFilename(context("Aud")), "20240305-070809-20240305-070809.wav");
  EXPECT_EQ(clock->readings(), 1);
}

TEST(FileNaming, RenderedNamesShareOneInstantAndFollowTrackIds) {
  TickingClock clock;
  // Given as 9, 2, 5 and expected back as 2, 5, 9. All three carry 070809, since the batch reads
  // the clock once, not once per track.
  const std::vector<Track> tracks{makeTrack(9, "Aud", "02"), makeTrack(2, "Aud", "01"),
                                  makeTrack(5, "Hall", std::nullopt)};
  const auto rendered = FileNaming::renderedNames("{location}-{time}", tracks,
                                                  LocationConvention::defaultConvention(),
                                                  AudioFileFormat::wav, clock);
  EXPECT_EQ(clock.readings(), 1);
  ASSERT_EQ(rendered.size(), 3u);
  EXPECT_EQ(rendered[0].track.id, 2);
  EXPECT_EQ(rendered[0].filename, "Aud-01-070809.wav");
  EXPECT_EQ(rendered[1].filename, "Hall-070809.wav");
  EXPECT_EQ(rendered[2].filename, "Aud-02-070809.wav");
}

// A stored pattern that skipped validation, or a value holding NUL, must
// never name a file outside its recording folder.
TEST(FileNaming, RefusesANameThatIsNotASingleFileName) {
  struct Case {
    std::string pattern;
    std::string location;
    std::string rendered;
  };
  // The lengths keep the NUL inside the strings, which would otherwise end at it: "A", NUL, "B", a
  // dash, eight digits and ".wav" make 16.
  const std::vector<Case> cases{
      {"../{date}", "Aud", "../20240305.wav"},
      {"{date}\\x", "Aud", "20240305\\x.wav"},
      {"{location}-{date}", std::string("A\0B", 3), std::string("A\0B-20240305.wav", 16)},
  };
  for (const auto& [pattern, location, rendered] : cases) {
    try {
      namingFor(pattern).generateFilename(context(location));
      // ADD_FAILURE rather than FAIL, so the remaining cases still run.
      ADD_FAILURE() << "named " << pattern;
    } catch (const FileNamePatternError& error) {
      EXPECT_EQ(error.pattern(), pattern);
      // Has to be an ASSERT, as the next lines index the first fault.
      ASSERT_EQ(error.faults().size(), 1u);
      EXPECT_EQ(error.faults()[0].kind, FileNaming::PatternFault::Kind::unsafeName);
      // The detail is the whole rendered name, extension included, and not just the offending
      // character.
      EXPECT_EQ(error.faults()[0].detail, rendered);
    }
  }
  // Only compared, never opened: the batch form names them all the same.
  const auto rendered = FileNaming::renderedNames(
      "../{date}", {makeTrack(1, "Aud", "01")}, LocationConvention::defaultConvention(),
      AudioFileFormat::wav, FrozenClock(fixedInstant()));
  EXPECT_EQ(rendered.at(0).filename, "../20240305.wav");
}

// A stored pattern or name may still hold control characters (requests may
// store none): each one is written "_" in the file name.
TEST(FileNaming, WritesEveryControlCharacterAsAnUnderscore) {
  // Replacement is per character, not per byte: the six after "B" take several bytes each in some
  // cases but give one underscore apiece. The tab from the pattern makes the seventh, and the
  // three characters after {date} make the last three.
  const auto naming = namingFor("{location}\t{date}\u202e\n\u2028");
  EXPECT_EQ(naming.generateFilename(context("A\x1b\u0085B\u2066\x7f\u200e\u200f\u061c\u2029")),
            "A__B_______20240305___.wav");
  const auto rendered = FileNaming::renderedNames("{trackname}\x01{date}", {makeTrack(1, "Aud", "01", "fr", "a\rb")},
                                                  LocationConvention::defaultConvention(), AudioFileFormat::wav,
                                                  FrozenClock(fixedInstant()));
  EXPECT_EQ(rendered.at(0).filename, "a_b_20240305.wav");
}

TEST(FileNaming, AnEmptyStoredPatternMeansTheDefault) {
  EXPECT_EQ(FileNaming::patternOrDefault(""), "{location}-{date}-{time}.{ext}");
  EXPECT_EQ(FileNaming::patternOrDefault("{date}"), "{date}");
}

TEST(FileNaming, TheDisplayNamePrefersANonEmptyCustomName) {
  const auto& convention = LocationConvention::defaultConvention();
  EXPECT_EQ(makeTrack(1, "Aud", "01", "fr").displayName(convention), "Aud-01 fr");
  // An empty custom name counts as none, and without a sublocation the convention leaves no
  // trailing dash: "Aud fr".
  EXPECT_EQ(makeTrack(1, "Aud", std::nullopt, "fr", "").displayName(convention), "Aud fr");
  EXPECT_EQ(makeTrack(1, "Aud", "01", "fr", "Host").displayName(convention), "Host");
}

}  // namespace
}  // namespace zx4
