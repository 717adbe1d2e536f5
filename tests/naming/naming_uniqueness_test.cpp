/*
 * Checks how tracks that would write the same file name are found and described. The helper render
 * turns a pattern and tracks into file names at a frozen instant, so {date} is 20240305. Those
 * names go to firstCollision, which picks one pair, or to TrackNamingReport, which gathers whole
 * groups, while FileNamePreview starts from the tracks themselves. The user-facing sentences are
 * compared too, so rewording one means changing it here as well.
 */
#include <gtest/gtest.h>

#include "naming/file_name_preview.hpp"
#include "naming/file_naming.hpp"
#include "naming/track_naming_error.hpp"
#include "naming/track_naming_report.hpp"
#include "naming_test_support.hpp"

namespace zx4 {
namespace {

using testing::fixedInstant;
using testing::makeTrack;

const LocationConvention& defaultConvention() { return LocationConvention::defaultConvention(); }

// The convention first joins a track's location and sublocation, and the result fills {location}
// in the pattern. With the defaults, "Aud" and "01" become "Aud-01", and "{location}-{date}" gives
// "Aud-01-20240305.wav".
FileNaming::RenderedNames render(std::string_view pattern, const std::vector<Track>& tracks,
                                 const LocationConvention& convention = defaultConvention()) {
  return FileNaming::renderedNames(pattern, tracks, convention, AudioFileFormat::wav,
                                   FrozenClock(fixedInstant()));
}

// Tracks 1-3 share "Aud-01"; 1 and 2 also share a display name.
std::vector<Track> threeSharing() {
  // The order 3, 1, 2 matters: a search that merely followed the vector would meet tracks 3 and 1
  // first, whereas the tests expect 1 and 2.
  return {makeTrack(3, "Aud", "01", "en"), makeTrack(1, "Aud", "01", "fr"),
          makeTrack(2, "Aud", "01", "fr")};
}

TEST(NameCollision, FindsTheFirstPairOrThePairOfTheInvolvedTrack) {
  const auto rendered = render("{location}-{date}", threeSharing());
  const auto first =
      FileNaming::firstCollision("{location}-{date}", rendered, std::nullopt, defaultConvention());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename, "Aud-01-20240305.wav");
  EXPECT_EQ(first->first, (FileNaming::NameCollision::Party{1, "Aud-01 fr"}));
  EXPECT_EQ(first->second, (FileNaming::NameCollision::Party{2, "Aud-01 fr"}));

  // When a track is named, the pair must contain it. Its partner is 1, the lower of the two other
  // ids, and the lower id still comes first although 3 was asked for.
  const auto involving3 =
      FileNaming::firstCollision("{location}-{date}", rendered, 3, defaultConvention());
  ASSERT_TRUE(involving3);
  EXPECT_EQ(involving3->first.trackId, 1);
  EXPECT_EQ(involving3->second.trackId, 3);

  // No names means no collision, and below, the lone track 4 must not be paired with itself.
  EXPECT_FALSE(FileNaming::firstCollision("{location}-{date}", render("{date}", {}), std::nullopt,
                                          defaultConvention()));
  EXPECT_FALSE(FileNaming::firstCollision("{location}-{date}",
                                          render("{location}-{date}", {makeTrack(4, "Aud", "02")}),
                                          4, defaultConvention()));
}

TEST(NameCollision, CanonicallyEquivalentNamesCollide) {
  // The first name holds é as the single code point U+00E9, the second as e followed by U+0301.
  // The bytes differ, yet some file systems treat the two as one name.
  const auto rendered = render("{location}-{date}",
                               {makeTrack(1, "Caf\u00e9", "01"), makeTrack(2, "Cafe\u0301", "01")});
  EXPECT_TRUE(
      FileNaming::firstCollision("{location}-{date}", rendered, std::nullopt, defaultConvention()));
}

TEST(TrackNamingError, SaysWhichTracksCollideAndWhatToDo) {
  const auto rendered = render("{location}-{date}", threeSharing());
  // The collision is dereferenced unchecked, which is valid only because tracks 1 and 2 are sure
  // to collide under this pattern. Both display as 'Aud-01 fr', so the error blames the track
  // names and suggests renaming.
  const auto sameName = TrackNamingError::forCollision(*FileNaming::firstCollision(
      "{location}-{date}", rendered, std::nullopt, defaultConvention()));
  EXPECT_EQ(sameName.kind(), TrackNamingErrorCase::tracksShareTheSameName);
  EXPECT_STREQ(sameName.what(),
               "track 1 ('Aud-01 fr') and track 2 ('Aud-01 fr') share the same track name and "
               "would both write 'Aud-01-20240305.wav'. Rename one of them, or use a file name "
               "pattern that contains {track}.");

  // Tracks 1 and 3 differ in language, so their display names already differ. The pattern leaves
  // the language out, and the error therefore blames the pattern.
  const auto different = TrackNamingError::forCollision(
      *FileNaming::firstCollision("{location}-{date}", rendered, 3, defaultConvention()));
  EXPECT_EQ(different.kind(), TrackNamingErrorCase::patternDoesNotDiscriminate);
  EXPECT_STREQ(different.what(),
               "File name pattern '{location}-{date}' does not tell track 1 ('Aud-01 fr') and "
               "track 3 ('Aud-01 en') apart: both would write 'Aud-01-20240305.wav'. Change the "
               "pattern so that it distinguishes them.");
}

TEST(TrackNamingReport, ListsEveryClashWithItsSentences) {
  // Without clashes, described() still gives a sentence, but gesture() is empty because there is
  // nothing to renumber.
  const auto none = TrackNamingReport::evaluate("{date}", {}, defaultConvention());
  EXPECT_TRUE(none.clashes.empty());
  EXPECT_EQ(none.described(), "every track writes a distinct file name");
  EXPECT_EQ(none.gesture(), "");
  EXPECT_TRUE(none.trackIds().empty());

  const auto three = TrackNamingReport::evaluate(
      "{location}-{date}", render("{location}-{date}", threeSharing()), defaultConvention());
  // Three tracks on one name form a single clash with three members, not three pairs.
  ASSERT_EQ(three.clashes.size(), 1u);
  EXPECT_EQ(three.clashes[0].tracks.size(), 3u);
  // The ids come out in ascending order although the tracks were given as 3, 1, 2.
  EXPECT_EQ(three.trackIds(), (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(three.clashes[0].described(), "3 tracks would all write 'Aud-01-20240305.wav'");
  EXPECT_EQ(three.described(),
            "3 tracks share 1 file name under pattern '{location}-{date}'. No audio is lost "
            "\u2014 each recording takes the next free name \u2014 but those names no longer say "
            "which track they belong to. Renumbering the tracks listed below to Aud-<id> gives "
            "each one a name of its own; changing the pattern so that it tells them apart does "
            "too.");
  // The example in brackets uses the lowest id involved.
  EXPECT_EQ(three.gesture(),
            "Renumber 3 tracks to their default location (track 1 becomes Aud-01)");
}

TEST(TrackNamingReport, OrdersClashesByFirstAppearance) {
  // Tracks 9 and 4 share "01.Aud", tracks 5 and 6 share "01.Hall", and track 7 has "07.Aud" to
  // itself, so it must not appear in the report.
  const std::vector<Track> tracks{makeTrack(9, "Aud", "01"), makeTrack(4, "Aud", "01"),
                                  makeTrack(5, "Hall", "01"), makeTrack(6, "Hall", "01"),
                                  makeTrack(7, "Aud", "07")};
  const LocationConvention dotted("{sublocation}.{location}");
  const auto report = TrackNamingReport::evaluate(
      "{location}-{date}", render("{location}-{date}", tracks, dotted), dotted);
  ASSERT_EQ(report.clashes.size(), 2u);
  EXPECT_EQ(report.clashes[0].filename, "01.Aud-20240305.wav");
  EXPECT_EQ(report.clashes[1].filename, "01.Hall-20240305.wav");
  // The ids of both clashes merge into one ascending list, so 9 comes last although it is first in
  // the input.
  EXPECT_EQ(report.trackIds(), (std::vector<std::uint16_t>{4, 5, 6, 9}));
  EXPECT_TRUE(report.described().starts_with("4 tracks share 2 file names under pattern"));
  // The default location follows the convention in use: id 4 is padded to "04" and put before the
  // dot, giving "04.Aud" rather than "Aud-04".
  EXPECT_EQ(report.gesture(),
            "Renumber 4 tracks to their default location (track 4 becomes 04.Aud)");
}

TEST(FileNamePreview, FlagsEveryRowThatShares) {
  // The custom name "Host" changes how track 3 is displayed, but the pattern uses its location, so
  // it still clashes with track 1.
  const std::vector<Track> tracks{makeTrack(1, "Aud", "01"), makeTrack(2, "Aud", "02"),
                                  makeTrack(3, "Aud", "01", "fr", "Host")};
  const auto preview =
      FileNamePreview::evaluate("{location}-{date}", tracks, defaultConvention(),
                                AudioFileFormat::flac, FrozenClock(fixedInstant()));
  EXPECT_TRUE(preview.faulty);
  const std::vector<FileNamePreview::Row> rows{
      {"track 1 ('Aud-01 fr')", "Aud-01-20240305.flac", true},
      {"track 2 ('Aud-02 fr')", "Aud-02-20240305.flac", false},
      {"track 3 ('Host')", "Aud-01-20240305.flac", true}};
  // Rows keep the order of the tracks, and both sides of the clash are flagged, not just the later
  // one.
  EXPECT_EQ(preview.rows, rows);
  EXPECT_EQ(preview.described,
            "File name pattern '{location}-{date}' does not tell track 1 ('Aud-01 fr') and track 3 "
            "('Host') apart: both would write 'Aud-01-20240305.flac'. Change the pattern so that "
            "it distinguishes them.");
}

TEST(FileNamePreview, SettlesOrReportsTheFaultyPattern) {
  const FrozenClock clock(fixedInstant());
  const auto empty =
      FileNamePreview::evaluate("{date}", {}, defaultConvention(), AudioFileFormat::wav, clock);
  // An empty track list is not a fault, only a preview with no rows.
  EXPECT_EQ(empty, (FileNamePreview{"{date}", {}, false, "No track to preview."}));

  const auto faulty = FileNamePreview::evaluate("{foo}", {makeTrack(1, "Aud", "01")},
                                                defaultConvention(), AudioFileFormat::wav, clock);
  // An unknown token refuses the pattern as a whole, so there are no rows, unlike a collision,
  // which keeps them.
  EXPECT_TRUE(faulty.faulty);
  EXPECT_TRUE(faulty.rows.empty());
  EXPECT_TRUE(faulty.described.starts_with("File name pattern '{foo}' is refused: "));

  // Both tracks are at Aud-01, and {track} alone keeps their file names apart.
  const auto sound = FileNamePreview::evaluate(
      "{track}-{date}", {makeTrack(1, "Aud", "01"), makeTrack(2, "Aud", "01")}, defaultConvention(),
      AudioFileFormat::wav, clock);
  EXPECT_FALSE(sound.faulty);
  EXPECT_EQ(sound.described, "2 tracks, each writing a file name of its own.");
  EXPECT_EQ(FileNamePreview::settled(1), "1 track, each writing a file name of its own.");
  EXPECT_EQ(FileNamePreview::settled(0), "No track to preview.");
}

}  // namespace
}  // namespace zx4
