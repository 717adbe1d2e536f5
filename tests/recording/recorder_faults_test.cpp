// Faults that end a take early: a full disk, a removed recording folder, a
// writer thread that fails. Each is reported in the log and in the copy's
// status, and every file that still exists is closed with sizes that cover
// what it holds, so the repair pass at the next start has nothing to mend.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "recorder_fixture.hpp"
#include "recording/wav_repair.hpp"
#include "support/file_size_limit.hpp"

namespace zx4 {
namespace {

using test::eventually;

class RecorderFaultsTest : public test::RecorderFixture {
 protected:
  bool primaryFailed() {
    return eventually([&] { return recorder->primary().status().kind == WriterStatus::Case::error; });
  }

  // Primary files are written by "wav" writers, copies by "bwf" ones; each
  // refuses its writes while its flag is set. Counts the writers made and
  // the writes refused.
  std::shared_ptr<TrackRecorder> makeFailingRecorder(bool withCopy) {
    recorder = makeRecorder(makeConfig(BitDepth::int24, withCopy ? std::optional(AudioFileFormat::bwf) : std::nullopt),
                            1u << 16,
                            [this](AudioFileFormat format) -> std::shared_ptr<AudioWriter> {
                              writersMade->fetch_add(1);
                              return std::make_shared<test::FailingWriter>(
                                  format == AudioFileFormat::bwf ? copyFails : primaryFails, writesRefused);
                            });
    recorder->setFaultHandler([this](std::uint16_t, const std::string& sentence) {
      std::lock_guard guard(toldLock);
      told.push_back(sentence);
    });
    return recorder;
  }
  // Feeds the next block and waits until every copy has read it.
  bool feedBlock() {
    test::feed(buffer(), fed, kBlock, BitDepth::int24);
    fed += kBlock;
    return settled(0) && (!render::ringbuffer_is_consumer_active(buffer(), 1) || settled(1));
  }
  std::optional<std::string> lastTold() {
    std::lock_guard guard(toldLock);
    return told.empty() ? std::nullopt : std::optional(told.back());
  }
  std::vector<std::string> allTold() {
    std::lock_guard guard(toldLock);
    return told;
  }

  static constexpr std::uint64_t kBlock = 8192;
  std::shared_ptr<TrackRecorder> recorder;
  std::shared_ptr<std::atomic<bool>> primaryFails = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> copyFails = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> writersMade = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> writesRefused = std::make_shared<std::atomic<int>>(0);
  std::uint64_t fed = 0;
  std::mutex toldLock;
  std::vector<std::string> told;
};

// The disk fills in the middle of a block and is still full when the take
// is stopped: rewriting the two sizes needs no new space, and they cover
// the whole samples of the cut block too.
TEST_F(RecorderFaultsTest, AFullDiskThenACleanStopLeavesNothingForTheRepairPass) {
  recorder = makeRecorder(makeConfig(BitDepth::int24));
  start(recorder);
  test::feed(buffer(), 0, 2 * 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  {
    test::FileSizeLimit limit(44 + 2 * 8192 * 3 + 1000);  // 333 samples and a byte of the third block
    test::feed(buffer(), 2 * 8192, 8192, BitDepth::int24);
    ASSERT_TRUE(primaryFailed());
    recorder->stop();
  }
  const auto entry = logs.find("Primary write failure ended");
  ASSERT_TRUE(entry);
  EXPECT_EQ(test::LogCapture::value(*entry, "lostSamples"), std::to_string(8192 - 333));

  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  const auto content = test::readWav(files[0]);
  EXPECT_EQ(content.dataSize, 2u * 8192 * 3 + 333 * 3);
  EXPECT_EQ(content.riffSize, content.dataSize + 36);
  EXPECT_EQ(content.samples.at(2 * 8192 + 332), test::expectedCode(2 * 8192 + 332, BitDepth::int24));
  const auto summary = WAVRepair::sweep({folder / "primary"});
  EXPECT_EQ(summary.scanned, 1);
  EXPECT_EQ(summary.repaired, 0) << "a clean stop is no unclean exit";
}

// Removing the folder unlinks the open file; the next sync point or the
// next look at the file's name notices, and the copy reports the fault. The
// samples written since the file was last seen named (read back from the
// removed file) and the blocks after them go on at once in a new file in
// the recreated folder, so no sample after the removal is lost.
TEST_F(RecorderFaultsTest, ATakeWhoseFolderIsRemovedGoesOnInANewFileWithoutLosingASample) {
  constexpr std::uint64_t kBlock = 8192;
  constexpr std::uint64_t kBeforeRemoval = 3 * kBlock;
  constexpr std::uint64_t kTotal = kBeforeRemoval + 12 * kBlock;  // two seconds after the removal
  struct Row {
    const char* name;
    std::uint64_t syncInterval;
  };
  for (const Row row : {Row{"ASyncPointNotices", kBlock}, Row{"TheWritesLookNotices", 60 * 48000}}) {
    SCOPED_TRACE(row.name);
    const test::LogCapture rowLogs;
    recorder = makeRecorder(makeConfig(BitDepth::int24), 1u << 18);
    recorder->setFsyncIntervalSamples(row.syncInterval);
    start(recorder);
    test::feed(buffer(), 0, kBeforeRemoval, BitDepth::int24);
    const auto removed = recorder->primary().writer();
    ASSERT_TRUE(eventually([&] { return removed->samplesWritten() == kBeforeRemoval; }));
    std::filesystem::remove_all(folder / "primary");
    for (std::uint64_t fed = kBeforeRemoval; fed < kTotal; fed += kBlock) {
      test::feed(buffer(), fed, kBlock, BitDepth::int24);
      ASSERT_TRUE(settled(0));
    }
    recorder->stop();

    EXPECT_EQ(rowLogs.count("Primary write failed"), 1) << "the removal is reported";
    const auto ended = rowLogs.find("Primary write failure ended");
    ASSERT_TRUE(ended);
    EXPECT_EQ(test::LogCapture::value(*ended, "outcome"), "resumed");
    EXPECT_EQ(test::LogCapture::value(*ended, "lostSamples"), "0");
    std::vector<std::int32_t> kept;
    for (const auto& file : test::sortedFiles(folder / "primary")) {
      const auto content = test::readWav(file);
      EXPECT_EQ(content.fileSize, content.dataSize + 44u) << file;
      kept.insert(kept.end(), content.samples.begin(), content.samples.end());
    }
    ASSERT_FALSE(kept.empty()) << "nothing after the removal reached a file";
    const std::uint64_t first = static_cast<std::uint64_t>(kept.front());
    EXPECT_LE(first, kBeforeRemoval) << "the new file begins where the removed one was last seen";
    ASSERT_EQ(first + kept.size(), kTotal) << "every sample after the removal is in the new file";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i], test::expectedCode(first + i, BitDepth::int24)) << "sample " << first + i;
    }
    std::filesystem::remove_all(folder / "primary");
  }
}

// Sync points a minute apart: the removal is still noticed within a second
// of audio, however much the ring holds at once, and the copy fails as it
// does at a sync.
TEST_F(RecorderFaultsTest, ARemovedFolderIsNoticedWithinASecondOfAudioWhateverTheSyncInterval) {
  constexpr std::uint64_t kSecond = 48000;
  constexpr std::uint64_t kBlock = 8192;
  recorder = makeRecorder(makeConfig(BitDepth::int24), 1u << 18);
  recorder->setFsyncIntervalSamples(60 * kSecond);
  start(recorder);
  test::feed(buffer(), 0, kBlock, BitDepth::int24);
  const auto removed = recorder->primary().writer();
  ASSERT_TRUE(eventually([&] { return removed->samplesWritten() == kBlock; }));
  std::filesystem::remove_all(folder / "primary");
  test::feed(buffer(), kBlock, 24 * kBlock, BitDepth::int24);  // four seconds
  ASSERT_TRUE(settled(0));
  recorder->stop();

  EXPECT_LE(removed->samplesWritten() - kBlock, kSecond) << "audio written into the removed file";
  EXPECT_EQ(logs.count("Primary write failed"), 1);
  const auto entry = logs.find("Primary write failed");
  ASSERT_TRUE(entry);
  EXPECT_EQ(test::LogCapture::value(*entry, "error"), "the file was removed from its folder");
}

// A disk full for 40 s: the take tries a new file once in every second of
// it, so the first try after space comes back records again, however long
// the spell, and the track is told then how much the take lost.
TEST_F(RecorderFaultsTest, AFailedTakeTriesAgainEverySecondAndRecordsWithinASecondOfSpaceComingBack) {
  constexpr int kFullSeconds = 40;
  makeFailingRecorder(false);
  start(recorder);
  ASSERT_TRUE(feedBlock());
  const auto first = recorder->primary().writer()->filePath();
  primaryFails->store(true);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(primaryFailed());
  for (int second = 1; second <= kFullSeconds; ++second) {
    retryClock->advance(RecordingCopy::kRetryInterval);
    ASSERT_TRUE(feedBlock());
    // The try's write is refused as the disk is still full.
    ASSERT_TRUE(eventually([&] { return writesRefused->load() == 1 + second; })) << "no try in second " << second;
  }
  primaryFails->store(false);
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(eventually([&] { return allTold().size() == 2; }));
  recorder->stop();

  // The block that failed and one in each second of the spell: 41 blocks
  // of 8192 samples at 48 kHz.
  const std::uint64_t lost = (1 + kFullSeconds) * kBlock;
  EXPECT_EQ(allTold(), (std::vector<std::string>{
                           "Cannot write to " + first->string() + ": No space left on device",
                           "Recording resumed after a write failure: 6.997 s of the take were lost"}));
  EXPECT_EQ(writersMade->load(), 2 + kFullSeconds) << "one file at the start and one try a second";
  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 2u) << "the tries that failed left no file";
  const auto resumed = test::readWav(files[1]);
  ASSERT_EQ(resumed.samples.size(), kBlock);
  EXPECT_EQ(resumed.samples[0], test::expectedCode(kBlock + lost, BitDepth::int24));
}

// The statistics count every sample a take has in its files: during a
// failure, the files it wrote before (not the try that failed), and once it
// resumes, those and the new file.
TEST_F(RecorderFaultsTest, ATakeCountsEverySampleOfItsFilesDuringAWriteFailureAndAfterItResumes) {
  makeFailingRecorder(false);
  start(recorder);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(feedBlock());
  primaryFails->store(true);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(primaryFailed());
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(eventually([&] { return writesRefused->load() == 2; })) << "the retry's write is refused";
  EXPECT_EQ(recorder->primary().takeSamples(), 2 * kBlock) << "during the failure";

  primaryFails->store(false);
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  ASSERT_TRUE(eventually([&] { return recorder->primary().takeSamples() == 3 * kBlock; }))
      << "after the resume: " << recorder->primary().takeSamples();
  recorder->stop();
  EXPECT_EQ(recorder->primary().takeSamples(), 0u) << "a take that ended is no longer counted";
  std::uint64_t inFiles = 0;
  for (const auto& file : test::sortedFiles(folder / "primary")) inFiles += test::readWav(file).samples.size();
  EXPECT_EQ(inFiles, 3 * kBlock) << "what was counted is what the files hold";
}

// Whose writes fail is said: a failure of the primary speaks of the take,
// one of the copy names the copy while the take goes on whole, and a
// failure of both says both; the same when they write again.
struct FailingCopiesCase {
  const char* name;
  bool primaryFails;
  bool copyFails;
  std::string failed;  // {P}: the primary file, {S}: the copy
  std::string resumed;
};

void PrintTo(const FailingCopiesCase& row, std::ostream* out) { *out << row.name; }

class FailingCopiesTest : public RecorderFaultsTest, public ::testing::WithParamInterface<FailingCopiesCase> {};

TEST_P(FailingCopiesTest, TheTrackIsToldWhoseWritesFailedAndWhoseResumed) {
  const auto& row = GetParam();
  makeFailingRecorder(true);
  start(recorder);
  ASSERT_TRUE(feedBlock());
  const auto named = [&](std::string sentence) {
    for (const auto& [mark, path] : {std::pair{std::string("{P}"), recorder->primary().writer()->filePath()},
                                     std::pair{std::string("{S}"), recorder->secondary().writer()->filePath()}}) {
      for (auto at = sentence.find(mark); at != std::string::npos; at = sentence.find(mark)) {
        sentence.replace(at, mark.size(), path->string());
      }
    }
    return sentence;
  };
  const std::string failed = named(row.failed);
  primaryFails->store(row.primaryFails);
  copyFails->store(row.copyFails);
  ASSERT_TRUE(feedBlock());
  EXPECT_TRUE(eventually([&] { return lastTold() == failed; })) << lastTold().value_or("nothing told");
  primaryFails->store(false);
  copyFails->store(false);
  retryClock->advance(RecordingCopy::kRetryInterval);
  ASSERT_TRUE(feedBlock());
  EXPECT_TRUE(eventually([&] { return lastTold() == row.resumed; })) << lastTold().value_or("nothing told");
  recorder->stop();
  const auto primary = test::sortedFiles(folder / "primary");
  EXPECT_EQ(primary.size(), row.primaryFails ? 2u : 1u);
}

// One block of each failing copy is lost: 8192 samples at 48 kHz.
const std::string kPrimaryFailed = "Cannot write to {P}: No space left on device";
const std::string kCopyFailed = "The secondary copy is not recorded: Cannot write to {S}: No space left on device";
const std::string kPrimaryResumed = "Recording resumed after a write failure: 0.171 s of the take were lost";
const std::string kCopyResumed = "The secondary copy resumed after a write failure: 0.171 s of the copy were lost";

INSTANTIATE_TEST_SUITE_P(
    Copies, FailingCopiesTest,
    ::testing::Values(FailingCopiesCase{"primary", true, false, kPrimaryFailed, kPrimaryResumed},
                      FailingCopiesCase{"copy", false, true, kCopyFailed, kCopyResumed},
                      FailingCopiesCase{"both", true, true, kPrimaryFailed + ". " + kCopyFailed,
                                        kPrimaryResumed + ". " + kCopyResumed}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer factory cannot make the primary's next file, which throws out
// of the writer loop. The secondary file stays open with everything written
// so far; the stop still drains and closes it with its full length and
// switches the ring's readers off. Until then a start is refused.
TEST_F(RecorderFaultsTest, AWriterThreadThatFailedLeavesItsFilesForTheStopToClose) {
  auto created = std::make_shared<std::atomic<int>>(0);
  recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::bwf), 1u << 16,
                          [created](AudioFileFormat format) -> std::shared_ptr<AudioWriter> {
                            if (format == AudioFileFormat::bwf) return std::make_shared<WAVWriter>();
                            const int index = created->fetch_add(1);
                            if (index == 0) return std::make_shared<test::LimitedWriter>(8192);
                            if (index == 1) throw std::runtime_error("no writer for the next file");
                            return std::make_shared<WAVWriter>();
                          });
  start(recorder);
  test::feed(buffer(), 0, 2 * 8192, BitDepth::int24);
  ASSERT_TRUE(eventually([&] { return logs.count("Writer thread failed") == 1; }));
  ASSERT_TRUE(eventually([&] { return !recorder->isRecording(); }));
  EXPECT_EQ(recorder->primary().status(), WriterStatus::error("Writer thread failed: no writer for the next file"));
  EXPECT_EQ(recorder->secondary().status().kind, WriterStatus::Case::error);
  try {
    start(recorder);
    ADD_FAILURE() << "a start after the thread failed answered success";
  } catch (const TrackRecorderError& error) {
    EXPECT_EQ(error.kind(), TrackRecorderErrorCase::writerThreadFailed);
    EXPECT_NE(std::string(error.what()).find("stop the track"), std::string::npos) << error.what();
  }

  recorder->stop();
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 0));
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 1));
  const auto secondary = test::sortedFiles(folder / "secondary");
  ASSERT_EQ(secondary.size(), 1u);
  const auto content = test::readWav(secondary[0]);
  EXPECT_EQ(content.dataSize, 2u * 8192 * 3) << "the drained tail is in, and the header covers it";
  EXPECT_EQ(content.riffSize, content.dataSize + 36);
  EXPECT_EQ(content.fileSize, content.dataSize + 44);

  start(recorder);
  EXPECT_TRUE(recorder->isRecording()) << "the stop made the recorder ready again";
  recorder->stop();
}

}  // namespace
}  // namespace zx4
