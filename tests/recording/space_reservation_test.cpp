// Space reserved ahead of a recording file's writes: given back when the
// file is closed (also after a failed write, and by a recorder's stop), left
// past the end of the file by a crash without changing what the repair pass
// reads or writes (the repair gives it back), passed over where the file
// system refuses it, and shared on a nearly full disk so that every file
// records until it is full, whenever each began.

#include "recording/space_reservation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "recorder_fixture.hpp"
#include "recording/wav_header.hpp"
#include "recording/wav_repair.hpp"
#include "recording/wav_writer.hpp"
#include "recording/writer_error.hpp"
#include "support/file_size_limit.hpp"
#include "support/private_mounts.hpp"
#include "file_bytes.hpp"

namespace zx4 {
namespace {

constexpr std::uint64_t kReservationStep = SpaceReservation::kStepBytes;
constexpr std::uint64_t kWriteSamples = 65536;

struct OnDisk {
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
};

OnDisk onDisk(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_blocks) * 512};
}

// The folder's file system reserves space ahead (not every one does).
bool reservesAhead(const std::filesystem::path& folder) {
  const auto probe = folder / "probe";
  const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const bool reserved = SpaceReservation::reserveWithFallocate(descriptor, 0, 4096) == 0;
  ::close(descriptor);
  std::filesystem::remove(probe);
  return reserved;
}

std::vector<float> codedSamples(std::uint64_t first, std::uint64_t count) {
  std::vector<float> samples(count);
  for (std::uint64_t i = 0; i < count; ++i) samples[i] = test::codedSample(first + i, BitDepth::int24);
  return samples;
}

void writeCoded(WAVWriter& writer, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t done = 0; done < count; done += kWriteSamples) {
    writer.write(codedSamples(first + done, std::min(kWriteSamples, count - done)));
  }
}

// Every byte of a 24-bit take of coded samples 0..samples-1 with both sizes
// covering them.
void expectWholeTake(const std::filesystem::path& path, std::uint64_t samples) {
  const auto content = test::readWav(path);
  EXPECT_EQ(content.fileSize, wav::kHeaderBytes + samples * 3) << path;
  EXPECT_EQ(content.dataSize, samples * 3) << path;
  EXPECT_EQ(content.riffSize, samples * 3 + wav::kRiffSizeOverhead) << path;
  ASSERT_EQ(content.samples.size(), samples) << path;
  for (std::uint64_t i = 0; i < samples; ++i) {
    ASSERT_EQ(content.samples[i], test::expectedCode(i, BitDepth::int24)) << path << " sample " << i;
  }
}

class SpaceReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!reservesAhead(folder.path())) GTEST_SKIP() << "the temporary folder's file system reserves nothing";
  }
  test::TemporaryFolder folder;
};

struct CloseCase {
  const char* name;
  std::uint64_t samples;     // written before the close
  std::uint64_t limitBytes;  // 0: none; else the file fills up there
};

TEST_F(SpaceReservationTest, TheTailReservedAheadIsGivenBackAtClose) {
  const CloseCase cases[] = {
      {"AFewSamples", 1000, 0},
      {"PastTheFirstStep", kReservationStep / 3 + kWriteSamples, 0},
      {"AFullDiskCutTheLastWrite", 3 * kWriteSamples, wav::kHeaderBytes + 2 * kWriteSamples * 3 + 300},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto path = folder / (std::string(row.name) + ".wav");
    WAVWriter writer;
    writer.open(path, 48000.0, 1, BitDepth::int24);
    std::uint64_t kept = row.samples;
    if (row.limitBytes == 0) {
      writeCoded(writer, 0, row.samples);
    } else {
      writeCoded(writer, 0, row.samples - kWriteSamples);
      test::FileSizeLimit limit(row.limitBytes);
      EXPECT_THROW(writer.write(codedSamples(row.samples - kWriteSamples, kWriteSamples)), WriterError);
      kept = (row.limitBytes - wav::kHeaderBytes) / 3;
    }
    EXPECT_GE(onDisk(path).allocated, kReservationStep) << "space was reserved ahead while recording";
    writer.close();
    const OnDisk closed = onDisk(path);
    EXPECT_LT(closed.allocated, closed.size + (1u << 20)) << "the reserved tail was given back";
    const auto content = test::readWav(path);
    EXPECT_EQ(content.dataSize, kept * 3);
    EXPECT_EQ(content.fileSize, wav::kHeaderBytes + kept * 3);
  }
}

// A killed process closes nothing: the reserved tail stays past the end of
// the file, whose size is still that of its bytes, and the repair pass
// makes it the very file a clean close would have left, tail given back.
TEST_F(SpaceReservationTest, ACrashedFileRepairsToTheBytesOfACleanClose) {
  constexpr std::uint64_t kSynced = 3 * kWriteSamples;
  constexpr std::uint64_t kAfterSync = 2 * kWriteSamples + 1000;
  const auto crashed = folder / "crashed.wav";
  {
    WAVWriter writer;
    writer.open(crashed, 48000.0, 1, BitDepth::int24);
    writeCoded(writer, 0, kSynced);
    writer.syncFile();
    writeCoded(writer, kSynced, kAfterSync);
  }  // destroyed without a close, as a killed process leaves it
  const OnDisk left = onDisk(crashed);
  EXPECT_EQ(left.size, wav::kHeaderBytes + (kSynced + kAfterSync) * 3);
  EXPECT_GE(left.allocated, kReservationStep) << "the tail is still reserved";
  EXPECT_EQ(test::readWav(crashed).dataSize, kSynced * 3);

  const auto summary = WAVRepair::sweep({folder.path()});
  EXPECT_EQ(summary.repaired, 1);
  EXPECT_EQ(summary.failed, 0);
  expectWholeTake(crashed, kSynced + kAfterSync);
  EXPECT_LT(onDisk(crashed).allocated, kReservationStep) << "the repair gives the reserved tail back";

  const auto clean = folder / "clean" / "clean.wav";
  WAVWriter writer;
  writer.open(clean, 48000.0, 1, BitDepth::int24);
  writeCoded(writer, 0, kSynced + kAfterSync);
  writer.close();
  EXPECT_EQ(test::readBytes(crashed), test::readBytes(clean));
}

// Counts the calls of a reservation that is always refused with one errno.
std::atomic<int> refusals{0};
std::atomic<int> refusalErrno{0};
int refuse(int, off_t, off_t) {
  refusals.fetch_add(1);
  return refusalErrno.load();
}

TEST(SpaceReservationRefused, AFileSystemThatRefusesIsAskedOnceAndTheFileIsWrittenAsBefore) {
  test::TemporaryFolder folder;
  for (const int errorNumber : {EOPNOTSUPP, ENOSPC}) {
    SCOPED_TRACE(errorNumber);
    refusals = 0;
    refusalErrno = errorNumber;
    const auto path = folder / ("refused-" + std::to_string(errorNumber) + ".wav");
    const std::uint64_t samples = 3 * kWriteSamples;  // three writes
    WAVWriter writer(refuse);
    writer.open(path, 48000.0, 1, BitDepth::int24);
    writeCoded(writer, 0, samples);
    writer.syncFile();
    writer.close();
    EXPECT_EQ(refusals.load(), 1);
    EXPECT_EQ(writer.state(), FileWriterLifecycle::closed());
    expectWholeTake(path, samples);
  }
}

// Files that start together on a nearly full disk each reserve only a share
// of what is free, so every one records until the disk is really full, and
// all stop within a second of audio of each other.
TEST(SpaceReservationShared, FilesStartedTogetherFillANearlyFullDiskAlike) {
  constexpr std::uint64_t kSecond = 48000;
  constexpr std::uint64_t kBlock = 8192;
  struct Row {
    std::uint64_t diskBytes;
    int files;
  };
  for (const Row row : {Row{32u << 20, 48}, Row{64u << 20, 64}}) {
    SCOPED_TRACE(::testing::Message() << row.files << " files on " << (row.diskBytes >> 20) << " MB");
    test::SmallDisk disk(row.diskBytes);
    ASSERT_TRUE(disk.mounted());
    ASSERT_TRUE(reservesAhead(disk.path()));
    std::vector<std::unique_ptr<WAVWriter>> writers;
    for (int index = 0; index < row.files; ++index) {
      writers.push_back(std::make_unique<WAVWriter>());
      writers.back()->open(disk / ("track-" + std::to_string(index) + ".wav"), 48000.0, 1, BitDepth::int24);
    }
    // A block to each file in turn, as their writer threads take them from
    // rings filled by the same callbacks, until the disk refuses every one.
    const auto block = codedSamples(0, kBlock);
    for (bool anyRecording = true; anyRecording;) {
      anyRecording = false;
      for (const auto& writer : writers) {
        if (writer->state() != FileWriterLifecycle::recording()) continue;
        try {
          writer->write(block);
          anyRecording = true;
        } catch (const WriterError&) {
        }
      }
    }
    std::uint64_t shortest = UINT64_MAX;
    std::uint64_t longest = 0;
    std::uint64_t total = 0;
    for (const auto& writer : writers) {
      shortest = std::min(shortest, writer->samplesWritten());
      longest = std::max(longest, writer->samplesWritten());
      total += writer->samplesWritten();
      writer->close();
    }
    EXPECT_LE(longest - shortest, kSecond) << "shortest " << shortest << ", longest " << longest;
    EXPECT_GE(total * 3, row.diskBytes - row.diskBytes / 20) << "the disk was really full";
  }
}

// Files that start one after another on a nearly full disk, clocked in
// stream time (a 50 ms block to every open file at each step, a file
// started every step or two): none is refused at its start, and every one
// records until the disk is really full, its writes failing within a
// second of audio of the others', however early it began.
TEST(SpaceReservationShared, FilesStartedOneAfterAnotherFillANearlyFullDiskAlike) {
  constexpr std::uint64_t kSecond = 48000;
  constexpr std::uint64_t kBlock = kSecond / 20;
  struct Row {
    std::uint64_t diskBytes;
    int files;
    std::uint64_t blocksBetweenStarts;
  };
  struct Take {
    std::unique_ptr<WAVWriter> writer = std::make_unique<WAVWriter>();
    std::uint64_t firstSample = 0;  // in stream time
  };
  for (const Row row : {Row{32u << 20, 48, 1}, Row{64u << 20, 64, 1}, Row{64u << 20, 64, 2}}) {
    SCOPED_TRACE(::testing::Message() << row.files << " files on " << (row.diskBytes >> 20) << " MB, one every "
                                      << row.blocksBetweenStarts * 50 << " ms");
    test::SmallDisk disk(row.diskBytes);
    ASSERT_TRUE(disk.mounted());
    ASSERT_TRUE(reservesAhead(disk.path()));
    std::vector<Take> takes;
    int started = 0;
    int refused = 0;
    const auto block = codedSamples(0, kBlock);
    for (std::uint64_t step = 0, recording = 1; recording > 0 || started < row.files; ++step) {
      if (started < row.files && step % row.blocksBetweenStarts == 0) {
        Take take;
        take.firstSample = step * kBlock;
        try {
          take.writer->open(disk / ("track-" + std::to_string(started++) + ".wav"), 48000.0, 1, BitDepth::int24);
          takes.push_back(std::move(take));
        } catch (const std::exception&) {
          ++refused;
        }
      }
      recording = 0;
      for (auto& take : takes) {
        if (take.writer->state() != FileWriterLifecycle::recording()) continue;
        try {
          take.writer->write(block);
          ++recording;
        } catch (const WriterError&) {
        }
      }
    }
    EXPECT_EQ(refused, 0) << "no start was refused for want of space";
    std::uint64_t firstEnd = UINT64_MAX;
    std::uint64_t lastEnd = 0;
    std::uint64_t total = 0;
    for (auto& take : takes) {
      const std::uint64_t end = take.firstSample + take.writer->samplesWritten();
      firstEnd = std::min(firstEnd, end);
      lastEnd = std::max(lastEnd, end);
      total += take.writer->samplesWritten();
      take.writer->close();
    }
    EXPECT_LE(lastEnd - firstEnd, kSecond) << "the first failed at sample " << firstEnd << ", the last at "
                                           << lastEnd;
    EXPECT_GE(total * 3, row.diskBytes - row.diskBytes / 20) << "the disk was really full";
  }
}

// Through a recorder that rotates its files: after the stop every file holds
// exactly its samples and no reserved tail.
class RecorderSpaceReservation : public test::RecorderFixture {};

TEST_F(RecorderSpaceReservation, EveryFileOfAStoppedTakeHoldsOnlyItsBytes) {
  if (!reservesAhead(folder.path())) GTEST_SKIP() << "the temporary folder's file system reserves nothing";
  auto recorder = makeRecorder(makeConfig(), 1u << 21);
  recorder->updateSplitSizes(1, std::nullopt);
  start(recorder);
  // 42 blocks fill a 1 MB file; the tail still fits the third.
  constexpr std::uint64_t kSamples = 3 * 8192 * 42 + 5000;
  test::feed(buffer(), 0, kSamples, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  recorder->stop();

  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 3u);
  std::uint64_t total = 0;
  for (const auto& file : files) {
    const auto content = test::readWav(file);
    const OnDisk closed = onDisk(file);
    EXPECT_EQ(closed.size, wav::kHeaderBytes + content.dataSize) << file;
    EXPECT_LT(closed.allocated, closed.size + (1u << 20)) << file;
    total += content.dataSize / 3;
  }
  EXPECT_EQ(total, kSamples);
}

}  // namespace
}  // namespace zx4
