// The recorder under a producer: bit-exact files across rotations, overruns
// and their recovery, a failing disk, and the start and stop edges.

#include <gtest/gtest.h>

#include "support/file_size_limit.hpp"
#include <sys/resource.h>

#include <csignal>

#include "recorder_fixture.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

using test::awaitOn;
using test::eventually;

// Feeds `total` coded samples as fast as the consumers keep up without ever
// lapping them, so every sample must reach the files.
void produceWithoutLapping(render::RingBufferSPMC* ring, std::uint64_t total, BitDepth depth,
                           bool secondary) {
  constexpr std::uint64_t kPiece = 512;
  std::uint64_t written = 0;
  while (written < total) {
    // The consumer furthest behind decides, since the ring must keep what it has not read yet.
    // Consumer 1 is asked only when a secondary copy exists; otherwise its share counts as 0.
    const std::uint64_t backlog =
        std::max(render::ringbuffer_read_available(ring, 0),
                 secondary ? render::ringbuffer_read_available(ring, 1) : 0);
    // A piece goes in only if it fits beside the whole backlog. Consumers can only shrink the
    // backlog in the meantime, so the check errs on the side of waiting.
    if (backlog + kPiece > ring->capacity) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // The last piece may be short: 1,000,000 samples are 1953 pieces of 512 and one of 64.
    const std::uint64_t n = std::min(kPiece, total - written);
    test::feed(ring, written, n, depth);
    written += n;
  }
}

// Every file of the folder is a consistent WAV within the split size, and
// their samples in name order are the coded indices 0..total-1.
void expectBitExactCopy(const std::filesystem::path& folder, std::uint64_t total, BitDepth depth,
                        std::size_t files, std::uint64_t splitBytes) {
  const auto paths = test::sortedFiles(folder);
  EXPECT_EQ(paths.size(), files) << folder;
  // Runs on across the files without a reset, so a sample lost, doubled or reordered at a rotation
  // shifts the comparison and shows up.
  std::uint64_t index = 0;
  for (const auto& path : paths) {
    const auto content = test::readWav(path);
    // 44 bytes of header come before the data, and the RIFF size leaves out the first 8 bytes of
    // the file, hence data + 36.
    EXPECT_EQ(content.dataSize + 44, content.fileSize) << path;
    EXPECT_EQ(content.riffSize, content.dataSize + 36) << path;
    EXPECT_LE(content.fileSize, splitBytes) << path;
    for (const std::int32_t sample : content.samples) {
      // Stops at the first mismatch: after one lost sample nearly all later ones would fail too
      // and bury the position that matters.
      if (sample != test::expectedCode(index, depth)) {
        ADD_FAILURE() << path << ": sample " << index << " is " << sample;
        return;
      }
      ++index;
    }
  }
  // Catches a missing tail, which the loop above cannot see because it compares only the samples
  // that are there.
  EXPECT_EQ(index, total) << folder;
}

// One row of the flow test. The file counts follow from the split sizes set in the test, 1 MB for
// the primary and 2 MB for the secondary, so changing either means working them out again.
struct FlowCase {
  const char* name;
  BitDepth depth;
  std::optional<AudioFileFormat> secondary;
  std::uint64_t samples;
  std::size_t primaryFiles;
  std::size_t secondaryFiles;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes when a case fails.
void PrintTo(const FlowCase& row, std::ostream* out) { *out << row.name; }

class RecorderFlow : public test::RecorderFixture, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(RecorderFlow, FilesConcatenateToTheSignalBitExactAcrossRotations) {
  const auto& row = GetParam();
  auto recorder = makeRecorder(makeConfig(row.depth, row.secondary));
  recorder->updateSplitSizes(1, 2);  // MB: many rotations
  recorder->setFsyncIntervalSamples(48000);
  start(recorder);
  std::thread producer(
      [&] { produceWithoutLapping(buffer(), row.samples, row.depth, row.secondary.has_value()); });
  // The producer must be finished before the stop, or samples fed after the final drain would be
  // missing from the files.
  producer.join();
  recorder->stop();

  expectBitExactCopy(folder / "primary", row.samples, row.depth, row.primaryFiles, 1u << 20);
  if (row.secondary) {
    expectBitExactCopy(folder / "secondary", row.samples, row.depth, row.secondaryFiles, 2u << 20);
  }
  EXPECT_EQ(recorder->primary().overrunCount(), 0);
  // The first file of a copy is opened by the start, so only later ones count as rotations: 3
  // primary and 2 secondary files make 2 + 1 = 3.
  const std::size_t rotations = row.primaryFiles - 1 + (row.secondary ? row.secondaryFiles - 1 : 0);
  EXPECT_EQ(logs.count("File rotated"), static_cast<int>(rotations));
}

// Only whole blocks of 8192 samples count towards a file. At 16 bit a block is 16,384 bytes, so 64
// blocks fill 1 MB exactly and the 44 header bytes push them over, which leaves 63. At 24 bit, 42
// blocks take 1,032,192 bytes and a 43rd would pass the limit.
INSTANTIATE_TEST_SUITE_P(
    Signal, RecorderFlow,
    ::testing::Values(
        // 24 bit: 42 blocks (344,064 samples) per 1 MB file, 85 per 2 MB.
        FlowCase{"int24WithSecondary", BitDepth::int24, AudioFileFormat::bwf, 1'000'000, 3, 2},
        // 16 bit: 63 blocks per file; the tail of 576 samples comes from the drain.
        FlowCase{"int16", BitDepth::int16, std::nullopt, 1'000'000, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class TrackRecorderTest : public test::RecorderFixture {};

// Here the writer itself refuses a block, well below the default split size. The refused block
// must be written again to the next file, or the concatenated samples would have a gap at blocks 4
// and 7.
TEST_F(TrackRecorderTest, AFileRefusedAtTheSizeLimitIsClosedAndTheBlockOpensTheNextFile) {
  auto recorder = makeRecorder(makeConfig(), 1u << 16, [](AudioFileFormat) {
    return std::make_shared<test::LimitedWriter>(3 * 8192);
  });
  start(recorder);
  std::thread producer([&] { produceWithoutLapping(buffer(), 8 * 8192, BitDepth::int24, false); });
  producer.join();
  recorder->stop();
  // Files of 3, 3 and 2 blocks; each header patched to what it holds.
  expectBitExactCopy(folder / "primary", 8 * 8192, BitDepth::int24, 3, TrackRecorder::kDefaultSplitBytes);
  EXPECT_EQ(logs.count("File size limit exceeded during write, rotating"), 2);
  EXPECT_EQ(logs.count("Primary write failed"), 0);
}

TEST_F(TrackRecorderTest, ASlowWriterCausesAnOverrunThatIsCountedAndRecovered) {
  // The gate starts closed and is passed as the writer's second argument, which holds back writes;
  // the test that stops during opening passes its gate first instead.
  auto gate = std::make_shared<test::Gate>(false);
  auto recorder = makeRecorder(makeConfig(), 1u << 15,
                               [gate](AudioFileFormat) { return std::make_shared<test::GatedWriter>(nullptr, gate); });
  start(recorder);
  test::feed(buffer(), 0, 8192, BitDepth::int24);
  // The lap must happen while the thread is stuck in a write. Feeding before it waits at the gate
  // could let it read part of the burst, and the sample counts below would vary.
  ASSERT_TRUE(gate->waitForWaiter()) << "the thread holds its first block";
  test::feed(buffer(), 8192, 40000, BitDepth::int24);  // laps the 32,768-sample ring
  gate->open();

  ASSERT_TRUE(eventually([&] { return recorder->primary().overrunCount() == 1; }));
  // Recovery skips to the newest sample, so anything fed before the status is back to recording
  // could be skipped as well. Both waits have to come before the next feed.
  ASSERT_TRUE(eventually([&] { return recorder->primary().status() == WriterStatus::recording(); }));
  test::feed(buffer(), 48192, 16384, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  recorder->stop();

  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  const auto content = test::readWav(files[0]);
  // The 40,000 samples of the burst are all lost: the file holds the block held at the gate and
  // the two blocks fed after recovery, 24,576 samples with one jump in the middle.
  ASSERT_EQ(content.samples.size(), 8192u + 16384u);
  EXPECT_EQ(content.samples[8191], test::expectedCode(8191, BitDepth::int24));
  EXPECT_EQ(content.samples[8192], test::expectedCode(48192, BitDepth::int24))
      << "reading resumed at the newest sample";
  EXPECT_EQ(logs.count("Primary overrun detected"), 1);
}

TEST_F(TrackRecorderTest, TheSecondaryCopyIsDisabledAtItsTenthOverrunAndThePrimaryGoesOn) {
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::wav), 1u << 14);
  start(recorder);
  std::uint64_t position = 0;
  // Each burst laps the ring three times; on a slow machine the writer can
  // keep pace with part of one and miss the lap, and another burst follows.
  for (int burst = 0; burst < 200 && recorder->secondary().overrunCount() < 10; ++burst) {
    test::feed(buffer(), position, 3u << 14, BitDepth::int24);
    position += 3u << 14;
    // Lets the next burst start from a settled state: either the tenth overrun has been counted or
    // less than one block is left unread for the secondary.
    ASSERT_TRUE(eventually([&] {
      return recorder->secondary().overrunCount() >= 10 || render::ringbuffer_read_available(buffer(), 1) < 8192;
    }));
  }
  ASSERT_TRUE(eventually([&] { return recorder->secondary().status() == WriterStatus::disabled(); }));
  // Exactly ten: once disabled, the copy no longer reads the ring and cannot overrun again. Its
  // consumer slot is given up too, so a dead copy does not look like a reader that lags behind.
  EXPECT_EQ(recorder->secondary().overrunCount(), 10);
  EXPECT_EQ(recorder->secondary().writer(), nullptr);
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 1));
  EXPECT_EQ(logs.count("Secondary writer disabled due to overruns"), 1);

  const std::uint64_t resumeAt = position;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // let the last overrun settle
  test::feed(buffer(), resumeAt, 8192, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  EXPECT_EQ(recorder->primary().status(), WriterStatus::recording());
  recorder->stop();
  const auto primary = test::readWav(test::sortedFiles(folder / "primary").at(0));
  ASSERT_FALSE(primary.samples.empty());
  // Only the last sample is checked. The bursts go through the ring the primary reads as well, so
  // its file may have gaps whose number and place depend on timing.
  EXPECT_EQ(primary.samples.back(), test::expectedCode(resumeAt + 8191, BitDepth::int24));
}

using test::FileSizeLimit;

TEST_F(TrackRecorderTest, AFullDiskGivesTheErrorStatusLogsOnceAndRecoversInANewFile) {
  auto recorder = makeRecorder(makeConfig(BitDepth::int16));
  recorder->setFsyncIntervalSamples(0);
  start(recorder);
  test::feed(buffer(), 0, 2 * 8192, BitDepth::int16);
  ASSERT_TRUE(settled(0));
  {
    // Room for the header, the two 16-bit blocks already written and 1000 bytes more, so the third
    // block is cut after 500 samples. Of the 3 * 8192 = 24,576 samples fed under the limit, 24,076
    // are lost. The braces end the limit before the retry.
    FileSizeLimit limit(44 + 2 * 16384 + 1000);
    test::feed(buffer(), 2 * 8192, 3 * 8192, BitDepth::int16);
    ASSERT_TRUE(settled(0)) << "blocks of a failed copy are still read";
    // The blocks may have been read together, before the write that fails.
    ASSERT_TRUE(eventually([&] { return logs.count("Primary write failed") > 0; }));
    const auto status = recorder->primary().status();
    EXPECT_EQ(status.kind, WriterStatus::Case::error);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(status.text.rfind("Write failed: File too large", 0), 0u) << status.text;
  }
  EXPECT_EQ(logs.count("Primary write failed"), 1);

  // The test moves the retry clock itself, so no real time passes. It must move before the next
  // feed: a block arriving within the interval would be dropped too and raise the count of lost
  // samples.
  retryClock->advance(RecordingCopy::kRetryInterval);
  test::feed(buffer(), 5 * 8192, 8192, BitDepth::int16);
  ASSERT_TRUE(eventually([&] { return logs.find("Primary write failure ended").has_value(); }));
  // The 500 samples of the cut block that reached the disk are not lost.
  EXPECT_EQ(test::LogCapture::value(*logs.find("Primary write failure ended"), "lostSamples"), "24076");
  EXPECT_EQ(recorder->primary().status(), WriterStatus::recording());
  recorder->stop();

  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 2u);
  const auto failed = test::readWav(files[0]);
  EXPECT_EQ(failed.dataSize, 2u * 16384 + 1000) << "the failed file's header covers what it holds";
  const auto resumed = test::readWav(files[1]);
  ASSERT_EQ(resumed.samples.size(), 8192u);
  // The new file begins with the first block after the failure, sample 40,960; nothing from the
  // lost range is written late.
  EXPECT_EQ(resumed.samples[0], test::expectedCode(5 * 8192, BitDepth::int16));
}

TEST_F(TrackRecorderTest, StartIsAdmittedOnceAndAnEmptyRecordingLeavesNoFile) {
  auto recorder = makeRecorder(makeConfig(BitDepth::int24, AudioFileFormat::bwf));
  recorder->stop();  // idle: returns at once
  start(recorder);
  // A second start during a recording is logged and ignored, not thrown, and opens no second file.
  start(recorder);
  EXPECT_EQ(logs.count("TrackRecorder already recording"), 1);
  EXPECT_TRUE(recorder->isRecording());
  // The file exists as soon as the start returns, before any sample, which is why the stop has
  // something to remove: one file per copy, hence two log lines.
  EXPECT_EQ(test::sortedFiles(folder / "primary").size(), 1u);
  recorder->stop();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(test::sortedFiles(folder / "primary").empty());
  EXPECT_TRUE(test::sortedFiles(folder / "secondary").empty());
  EXPECT_EQ(logs.count("Empty recording file removed"), 2);
  EXPECT_FALSE(render::ringbuffer_is_consumer_active(buffer(), 0));
}

// The start that the stop cut short fails for its caller, which would
// otherwise report a take that never began.
TEST_F(TrackRecorderTest, AStopWhileTheFilesOpenFailsTheStartAndLeavesNoFile) {
  auto openGate = std::make_shared<test::Gate>(false);
  auto recorder = makeRecorder(makeConfig(), 1u << 16, [openGate](AudioFileFormat) {
    return std::make_shared<test::GatedWriter>(openGate, nullptr);
  });
  // The start blocks inside the gated open, so it needs its own thread; the test goes on only once
  // that thread waits at the gate.
  auto starting = std::async(std::launch::async, [&] { start(recorder); });
  ASSERT_TRUE(openGate->waitForWaiter());
  recorder->stop();  // returns at once: nothing is published yet
  openGate->open();
  try {
    // get() rethrows on this thread what the start threw on the other.
    starting.get();
    ADD_FAILURE() << "a start cut short by a stop answered success";
  } catch (const TrackRecorderError& error) {
    EXPECT_EQ(error.kind(), TrackRecorderErrorCase::stoppedWhileStarting);
    EXPECT_EQ(error.httpStatus().code, 409);
    EXPECT_EQ(std::string(error.what()).rfind("Track 7 did not start recording: ", 0), 0u) << error.what();
  }
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(test::sortedFiles(folder / "primary").empty());
  EXPECT_EQ(logs.count("TrackRecorder start aborted by stop()"), 1);
  // The aborted start must leave nothing behind in the recorder: the same object starts again, now
  // through the open gate.
  start(recorder);
  EXPECT_TRUE(recorder->isRecording()) << "a later start works";
  recorder->stop();
}

TEST_F(TrackRecorderTest, ASecondaryThatCannotOpenTakesThePrimaryFileWithIt) {
  auto config = makeConfig(BitDepth::int24, AudioFileFormat::wav);
  // A plain file where a parent directory is needed makes the secondary's path impossible to
  // create.
  test::writeBytes(folder / "blocked", {'x'});
  config.secondaryOutputDirectory = folder / "blocked" / "secondary";
  auto recorder = makeRecorder(config);
  EXPECT_THROW(start(recorder), WriterError);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(test::sortedFiles(folder / "primary").empty());

  // With the obstacle gone the same recorder and the same configuration work, so the failed start
  // has kept no half-open state.
  std::filesystem::remove(folder / "blocked");
  start(recorder);
  EXPECT_TRUE(recorder->isRecording());
  recorder->stop();
}

// The thread keeps its writers and ring: a stop that gives up leaves them
// alone, and the thread closes its file itself when it can.
TEST_F(TrackRecorderTest, AStopGivesUpAfterTenSecondsAndTheThreadClosesItsOwnFiles) {
  auto gate = std::make_shared<test::Gate>(false);
  auto recorder = makeRecorder(makeConfig(), 1u << 16,
                               [gate](AudioFileFormat) { return std::make_shared<test::GatedWriter>(nullptr, gate); });
  start(recorder);
  test::feed(buffer(), 0, 8192, BitDepth::int24);
  ASSERT_TRUE(gate->waitForWaiter());
  recorder->stop();
  EXPECT_EQ(logs.count("Writer thread did not stop in time; it will close its files when it ends"), 1);
  const auto file = test::sortedFiles(folder / "primary").at(0);
  // Header only: the block is still held at the gate and the stop has neither written nor patched
  // nor removed the file.
  EXPECT_EQ(test::readWav(file).fileSize, 44u) << "nothing of the thread's was touched";
  EXPECT_TRUE(render::ringbuffer_is_consumer_active(buffer(), 0));
  try {
    // Refused with an error, unlike a start during a running recording, which is merely logged:
    // the old thread still holds the ring's consumer slot and its file.
    start(recorder);
    ADD_FAILURE() << "a start that records nothing answered success";
  } catch (const TrackRecorderError& error) {
    EXPECT_EQ(error.kind(), TrackRecorderErrorCase::previousTakeNotClosed);
    EXPECT_EQ(std::string(error.what()).rfind("Track 7 cannot start recording: ", 0), 0u) << error.what();
  }

  gate->open();
  // The held block reaches the file after all: 8192 samples of 3 bytes, 24,576 in the patched data
  // size.
  ASSERT_TRUE(eventually([&] { return test::readWav(file).dataSize == 8192u * 3; }));
  ASSERT_TRUE(eventually([&] { return !render::ringbuffer_is_consumer_active(buffer(), 0); }));
  // The thread's last sign of life. Starting before it could still meet the unfinished take and be
  // refused.
  ASSERT_TRUE(eventually([&] { return logs.count("Writer thread stopped") == 1; }));
  start(recorder);
  EXPECT_TRUE(recorder->isRecording());
  recorder->stop();
}

}  // namespace
}  // namespace zx4
