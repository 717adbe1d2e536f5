// What a recorder names its files, what it writes into them, the names it
// had to change, and the split sizes it holds.

#include <gtest/gtest.h>

#include "recorder_fixture.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// Adds a clock that stands still to the fixture, whose own clock moves a second per name. With it
// a test can work out a file name first and still get the same one from the recorder later.
class RecorderFilesTest : public test::RecorderFixture {
 protected:
  FileNaming frozenNaming() {
    return FileNaming("{track}-{date}-{time}.{ext}", LocationConvention::defaultConvention(), frozen);
  }
  // Replaces the fixture's ring, so buffer() and settled() act on the recorder made last.
  std::shared_ptr<TrackRecorder> frozenRecorder(const RecordingConfig& config) {
    ring = render::RingBuffer::make(1u << 16);
    return TrackRecorder::make(track.id, config, ring, frozenNaming(), ledger, runtime.blocking());
  }
  // The name every file gets at the frozen instant, without its extension.
  std::string frozenStem() {
    // The wav format only fills in the extension, which stem() cuts off again, so the result
    // serves for every format.
    const auto naming = frozenNaming();
    return fs::path(naming.generateFilename(naming.contextFor(track, AudioFileFormat::wav))).stem().string();
  }

  std::shared_ptr<FrozenClock> frozen =
      std::make_shared<FrozenClock>(std::chrono::sys_days{std::chrono::year{2026} / 3 / 14});
};

// Each row compares the two paths a start would use. Only a copy in the same folder with the same
// extension would collide with the primary, and then both names get a suffix, _1 and _2.
TEST_F(RecorderFilesTest, StartPathsFollowFoldersAndFormats) {
  struct Row {
    const char* name;
    std::optional<AudioFileFormat> secondary;
    bool secondaryFolder;
    std::string primaryEnd;
    std::optional<std::string> secondaryEnd;  // the secondary's folder/name ending
    bool copyAsked = true;                    // the track's flag at the start
  };
  const std::string stem = frozenStem();
  EXPECT_TRUE(stem.starts_with("007-20260314-")) << stem;
  const Row rows[] = {
      {"noSecondary", std::nullopt, true, stem + ".wav", std::nullopt},
      {"sameFolderSameFormat", AudioFileFormat::wav, false, stem + "_1.wav", "primary/" + stem + "_2.wav"},
      {"sameFolderOtherFormat", AudioFileFormat::bwf, false, stem + ".wav", "primary/" + stem + ".bwf"},
      {"otherFolderSameFormat", AudioFileFormat::wav, true, stem + ".wav", "secondary/" + stem + ".wav"},
      {"copyNotAsked", AudioFileFormat::wav, false, stem + ".wav", std::nullopt, false},
  };
  for (const auto& row : rows) {
    auto config = makeConfig(BitDepth::int24, row.secondary);
    // Without a folder of its own the copy is expected in the primary's folder.
    if (!row.secondaryFolder) config.secondaryOutputDirectory.reset();
    auto recorder = frozenRecorder(config);
    Track recorded = track;
    recorded.secondaryRecordingEnabled = row.copyAsked;
    const auto paths = recorder->generateStartPaths(recorded);
    const std::string primary = paths.primary.string();
    EXPECT_EQ(paths.primary.parent_path(), folder / "primary") << row.name;
    EXPECT_TRUE(primary.ends_with(row.primaryEnd)) << row.name << ": " << primary;
    // Stops the test on a mismatch, because the block below dereferences the secondary path.
    ASSERT_EQ(paths.secondary.has_value(), row.secondaryEnd.has_value()) << row.name;
    if (row.secondaryEnd) {
      EXPECT_TRUE(paths.secondary->string().ends_with(*row.secondaryEnd)) << row.name << ": " << *paths.secondary;
    }
  }
}

// The recorder is never started, so it has no recording track: both rotation calls return nothing,
// and the log line is expected once for each of them.
TEST_F(RecorderFilesTest, WithoutASecondaryFormatNoSecondaryPathExists) {
  auto recorder = makeRecorder(makeConfig());
  EXPECT_FALSE(recorder->generateLiveSecondaryPath(track).has_value());
  EXPECT_FALSE(recorder->generateRotationPath(recorder->secondary()).has_value());
  EXPECT_FALSE(recorder->generateRotationPath(recorder->primary()).has_value()) << "no recording track yet";
  EXPECT_EQ(logs.count("Cannot rotate: recordingTrack missing"), 2);
}

TEST_F(RecorderFilesTest, AnUnimplementedFormatNamesTheFileButWritesWav) {
  auto config = makeConfig();
  config.primaryFormat = AudioFileFormat::flac;
  auto recorder = makeRecorder(config);
  start(recorder);
  test::feed(buffer(), 0, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  recorder->stop();
  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".flac");
  const auto content = test::readWav(files[0]);
  // A WAV file opens with the letters RIFF, so the first byte shows the content despite the .flac
  // name.
  EXPECT_EQ(test::readBytes(files[0])[0], 'R');
  EXPECT_EQ(content.dataSize, 8192u * 3);
  EXPECT_EQ(logs.count("Format flac not implemented, using WAV"), 1);
}

TEST_F(RecorderFilesTest, ATakenNameIsRecordedInTheLedger) {
  auto recorder = frozenRecorder(makeConfig());
  // Under the frozen clock this is the very name that start() asks for below, so the file put
  // there forces a collision.
  const auto requested = recorder->generateStartPaths(track).primary;
  // The folder has to exist before the blocking file can be written, and start() has not run yet.
  fs::create_directories(requested.parent_path());
  test::writeBytes(requested, {'x'});
  start(recorder);
  test::feed(buffer(), 0, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  recorder->stop();

  const auto report = ledger.currentReport();
  EXPECT_EQ(report.total, 1);
  ASSERT_TRUE(report.latest);
  EXPECT_EQ(report.latest->trackId, 7);
  EXPECT_EQ(report.latest->requested, frozenStem() + ".wav");
  EXPECT_EQ(report.latest->written, frozenStem() + "_01.wav");
  // The file that held the name keeps its single byte; the take went to the _01 name instead.
  EXPECT_EQ(test::readBytes(requested), std::vector<unsigned char>{'x'});
  EXPECT_EQ(logs.count("Recording file name was already taken"), 1);
}

// A megabyte counts as 2^20 bytes here, so 100 becomes 104857600. No value given means the default
// of 2 GiB, and 8000, which would be 8388608000 bytes, is held at the limit. The last row asks for
// 2^50 megabytes: multiplied out that is 2^70, which wraps to 0 in 64 bits, so the cap must not
// depend on the plain product.
TEST_F(RecorderFilesTest, SplitSizesNeverPassTheWavLimit) {
  struct Row {
    AudioFileFormat primaryFormat;
    std::optional<AudioFileFormat> secondaryFormat;
    std::optional<std::uint64_t> megabytes;
    std::uint64_t primaryBytes;
    std::uint64_t secondaryBytes;
  };
  constexpr std::uint64_t kLimit = RecordingSettings::hardLimitWavBytes;
  const Row rows[] = {
      {AudioFileFormat::wav, AudioFileFormat::bwf, std::nullopt, 2147483648ull, 2147483648ull},
      {AudioFileFormat::wav, AudioFileFormat::bwf, 8000, kLimit, kLimit},
      // Every file holds WAV data, so an mp3-named file is capped as well.
      {AudioFileFormat::mp3, std::nullopt, 8000, kLimit, kLimit},
      {AudioFileFormat::flac, AudioFileFormat::aac, 100, 100ull << 20, 100ull << 20},
      {AudioFileFormat::wav, std::nullopt, std::uint64_t{1} << 50, kLimit, kLimit},
  };
  for (const auto& row : rows) {
    auto config = makeConfig(BitDepth::int24, row.secondaryFormat);
    config.primaryFormat = row.primaryFormat;
    auto recorder = makeRecorder(config);
    // The default applies before any update, whatever the format.
    EXPECT_EQ(recorder->primary().splitBytes(), 2147483648ull);
    recorder->updateSplitSizes(row.megabytes, row.megabytes);
    EXPECT_EQ(recorder->primary().splitBytes(), row.primaryBytes);
    EXPECT_EQ(recorder->secondary().splitBytes(), row.secondaryBytes);
  }
}

// Passing nullptr for the ring makes the recorder create its own. Two seconds at 48 kHz are 96000
// samples, and 131072 is the next power of two. A preroll of 0.00001 s is about half a sample, and
// make() must refuse it by throwing.
TEST_F(RecorderFilesTest, AnInternalRingIsSizedByThePreroll) {
  auto config = makeConfig();
  config.prerollSeconds = 2.0f;
  auto recorder = TrackRecorder::make(track.id, config, nullptr, naming(), ledger, runtime.blocking());
  EXPECT_EQ(recorder->ringBuffer()->capacity, 131072u);
  config.prerollSeconds = 0.00001f;
  EXPECT_THROW(TrackRecorder::make(track.id, config, nullptr, naming(), ledger, runtime.blocking()),
               TrackRecorderError);
}

}  // namespace
}  // namespace zx4
