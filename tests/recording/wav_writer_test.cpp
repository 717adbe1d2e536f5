#include "recording/wav_writer.hpp"

#include <gtest/gtest.h>

#include "support/failing_file_calls.hpp"
#include "support/file_size_limit.hpp"
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "recording/wav_repair.hpp"
#include "recording/writer_error.hpp"
#include "file_bytes.hpp"

namespace zx4 {
namespace {

using test::readBytes;
using test::u32At;

std::vector<unsigned char> header(std::initializer_list<unsigned char> fmt) {
  std::vector<unsigned char> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                      'f', 'm', 't', ' ', 16, 0, 0, 0};
  bytes.insert(bytes.end(), fmt);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
  return bytes;
}

WriterErrorCase caseOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const WriterError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "nothing thrown";
  return WriterErrorCase::writeError;
}

class WAVWriterTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
};

TEST_F(WAVWriterTest, AFreshFileIsTheCanonicalHeaderWithZeroSizes) {
  struct Row {
    double rate;
    BitDepth depth;
    std::vector<unsigned char> expected;
  };
  const Row rows[] = {
      // 48000 Hz, mono, byte rate 144000, block alignment 3, 24 bits.
      {48000.0, BitDepth::int24,
       header({1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x80, 0x32, 0x02, 0, 3, 0, 24, 0})},
      // 44100 Hz (the fraction is cut), byte rate 88200, alignment 2, 16 bits.
      {44100.9, BitDepth::int16,
       header({1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0})},
  };
  for (const auto& row : rows) {
    WAVWriter writer;
    const auto path = folder / ("take-" + std::to_string(bitDepthValue(row.depth)) + ".wav");
    writer.open(path, row.rate, 1, row.depth);
    EXPECT_EQ(writer.state(), FileWriterLifecycle::recording());
    EXPECT_EQ(writer.filePath(), path);
    EXPECT_EQ(readBytes(path), row.expected);
    writer.close();
  }
}

TEST_F(WAVWriterTest, SyncPatchesBothSizesAndBlocksFollowTheData) {
  WAVWriter writer;
  const auto path = folder / "take.wav";
  writer.open(path, 48000.0, 1, BitDepth::int24);
  writer.write(std::vector<float>(1000, 0.5f));
  writer.syncFile();
  auto bytes = readBytes(path);
  EXPECT_EQ(u32At(bytes, 40), 3000u);
  EXPECT_EQ(u32At(bytes, 4), 3036u);

  writer.write(std::vector<float>{1.0f});
  writer.close();
  bytes = readBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 3003u);
  EXPECT_EQ(u32At(bytes, 40), 3003u);
  EXPECT_EQ(bytes[44 + 3000 + 2], 0x7F);
  EXPECT_EQ(bytes[44], 0xFF) << "the header was not written over the data";
  EXPECT_EQ(writer.samplesWritten(), 1001u);
  EXPECT_EQ(writer.bytesWritten(), 3003u);
  EXPECT_EQ(writer.state(), FileWriterLifecycle::closed());
}

TEST_F(WAVWriterTest, AnOddDataChunkHasNoPadByte) {
  WAVWriter writer;
  writer.open(folder / "odd.wav", 48000.0, 1, BitDepth::int24);
  writer.write(std::vector<float>(3, 0.0f));
  writer.write({});  // an empty block changes nothing
  writer.close();
  const auto bytes = readBytes(folder / "odd.wav");
  EXPECT_EQ(bytes.size(), 53u);
  EXPECT_EQ(u32At(bytes, 40), 9u);
  EXPECT_EQ(u32At(bytes, 4), 45u);
}

TEST_F(WAVWriterTest, OperationsOutOfOrderAreRefusedOrIgnored) {
  WAVWriter writer;
  EXPECT_EQ(caseOf([&] { writer.write(std::vector<float>{0.0f}); }), WriterErrorCase::invalidState);
  writer.close();  // idle: nothing happens
  writer.syncFile();
  writer.open(folder / "a.wav", 48000.0, 1, BitDepth::int16);
  EXPECT_EQ(caseOf([&] { writer.open(folder / "b.wav", 48000.0, 1, BitDepth::int16); }),
            WriterErrorCase::invalidState);
  writer.close();
  writer.close();  // a second close does nothing
  EXPECT_EQ(caseOf([&] { writer.open(folder / "c.wav", 48000.0, 1, BitDepth::int16); }),
            WriterErrorCase::invalidState);
  EXPECT_EQ(caseOf([&] { writer.write(std::vector<float>{0.0f}); }), WriterErrorCase::invalidState);
  EXPECT_FALSE(std::filesystem::exists(folder / "b.wav"));
}

TEST_F(WAVWriterTest, ATakenNameIsWrittenUnderTheNextFreeName) {
  test::writeBytes(folder / "take.wav", {1, 2, 3});
  WAVWriter writer;
  writer.open(folder / "take.wav", 48000.0, 1, BitDepth::int16);
  EXPECT_EQ(writer.filePath(), folder / "take_01.wav");
  writer.close();
  EXPECT_EQ(readBytes(folder / "take.wav"), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(WAVWriterTest, ACreationFailureLeavesTheWriterInError) {
  test::writeBytes(folder / "plain", {0});
  WAVWriter writer;
  EXPECT_EQ(caseOf([&] { writer.open(folder / "plain" / "take.wav", 48000.0, 1, BitDepth::int16); }),
            WriterErrorCase::fileCreationFailed);
  const auto state = writer.state();
  EXPECT_EQ(state.kind, FileWriterLifecycle::Case::error);
  EXPECT_EQ(state.text.rfind("Cannot create file: Cannot create the recording folder ", 0), 0u)
      << state.text;
  EXPECT_FALSE(writer.filePath().has_value());
}

using test::FileSizeLimit;

// The disk fills in the middle of a block, and stays full through the close:
// the 25 whole samples that reached the file count, and the header covers
// them, so the repair pass at the next start finds nothing to mend.
TEST_F(WAVWriterTest, AFailedWriteIsFinalButTheHeaderStillCoversWhatWasWritten) {
  WAVWriter writer;
  const auto path = folder / "full.wav";
  writer.open(path, 48000.0, 1, BitDepth::int16);
  writer.write(std::vector<float>(100, 0.25f));
  {
    FileSizeLimit limit(44 + 200 + 51);
    EXPECT_EQ(caseOf([&] { writer.write(std::vector<float>(100, 0.25f)); }), WriterErrorCase::writeError);
    const auto state = writer.state();
    EXPECT_EQ(state.kind, FileWriterLifecycle::Case::error);
    EXPECT_EQ(state.text.rfind("Write failed: ", 0), 0u) << state.text;
    EXPECT_EQ(writer.samplesWritten(), 125u);
    EXPECT_EQ(caseOf([&] { writer.write(std::vector<float>{0.0f}); }), WriterErrorCase::invalidState);
    writer.close();
  }
  const auto bytes = readBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 250u) << "the half sample that reached the disk is cut off";
  EXPECT_EQ(u32At(bytes, 40), 250u);
  EXPECT_EQ(u32At(bytes, 4), 286u);
  EXPECT_EQ(writer.state().kind, FileWriterLifecycle::Case::error);
  const auto summary = WAVRepair::sweep({folder.path()});
  EXPECT_EQ(summary.intact, 1);
  EXPECT_EQ(summary.repaired, 0) << "a clean close leaves nothing to repair";
}

// A disk of `room` bytes: a write that reaches its end is cut short there,
// and every write after it fails as a full disk fails.
class FullDiskCalls final : public FileCalls {
 public:
  explicit FullDiskCalls(std::size_t room) : room_(room) {}
  ssize_t write(int descriptor, const void* data, std::size_t size) noexcept override {
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t written = FileCalls::write(descriptor, data, std::min(size, room_));
    if (written > 0) room_ -= static_cast<std::size_t>(written);
    return written;
  }

 private:
  std::size_t room_;
};

// A write that the disk cuts short in the middle of a frame leaves the file
// at its last whole frame, at once and after the close, with a data size of
// those frames and a RIFF size of the file's length less 8.
TEST_F(WAVWriterTest, AWriteCutShortLeavesTheFileAtItsLastWholeFrame) {
  struct Row {
    const char* name;
    BitDepth depth;
    int channels;
    std::size_t roomAfterHeader;
    std::uint64_t wholeFrameBytes;
  };
  const Row rows[] = {
      {"MonoInt24", BitDepth::int24, 1, 9601, 9600},
      {"MonoInt16", BitDepth::int16, 1, 251, 250},
      {"StereoInt24InTheSecondSample", BitDepth::int24, 2, 600 + 4, 600},
      {"StereoInt16AtAFrameBoundary", BitDepth::int16, 2, 400, 400},
      {"InsideTheFirstFrame", BitDepth::int24, 2, 5, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = folder / (std::string(row.name) + ".wav");
    FullDiskCalls calls(44 + row.roomAfterHeader);
    WAVWriter writer(SpaceReservation::reserveWithFallocate, calls);
    writer.open(path, 48000.0, row.channels, row.depth);
    EXPECT_EQ(caseOf([&] { writer.write(std::vector<float>(8192 * row.channels, 0.25f)); }),
              WriterErrorCase::writeError);
    EXPECT_EQ(writer.bytesWritten(), row.wholeFrameBytes);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + row.wholeFrameBytes) << "at the failure";
    writer.close();
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44 + row.wholeFrameBytes);
    EXPECT_EQ(u32At(bytes, 40), row.wholeFrameBytes);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
  }
}

// Removing the recording folder unlinks an open file: writes still succeed,
// into a file nobody can open. The next sync, or the close, says so.
TEST_F(WAVWriterTest, AFileRemovedWhileOpenIsAWriteErrorAtTheNextSyncOrClose) {
  for (const bool syncFirst : {true, false}) {
    const auto subfolder = folder / (syncFirst ? "synced" : "closed");
    WAVWriter writer;
    writer.open(subfolder / "take.wav", 48000.0, 1, BitDepth::int16);
    writer.write(std::vector<float>(100, 0.25f));
    writer.syncFile();
    std::filesystem::remove_all(subfolder);
    writer.write(std::vector<float>(100, 0.25f));
    if (syncFirst) {
      EXPECT_EQ(caseOf([&] { writer.syncFile(); }), WriterErrorCase::writeError);
      EXPECT_EQ(writer.state(), FileWriterLifecycle::error("File removed from its folder"));
      writer.close();  // already reported: closes quietly
    } else {
      EXPECT_EQ(caseOf([&] { writer.close(); }), WriterErrorCase::writeError);
    }
    EXPECT_EQ(writer.state(), FileWriterLifecycle::error("File removed from its folder")) << syncFirst;
  }
}

// Each system call of a take fails in turn, the take running as a recorder
// runs it: open, a block, a sync point, another block, then close, and the
// file removed if it received no sample. Every failure is reported, and
// what is left is one WAV file holding every sample the writer counted,
// under a header that covers them once the repair pass of the next start has
// run (a failed patch at close leaves the sizes of the last sync, which that
// pass mends), or no file at all when no sample was counted.
TEST_F(WAVWriterTest, ATakeFailingAtAnySystemCallKeepsEverySampleItCounted) {
  test::StepFault fault;
  test::FailingFileCalls calls{fault};
  std::unique_ptr<WAVWriter> writer;
  std::filesystem::path takes;
  int attempt = 0;
  const int steps = test::failEachStepUntilSuccess(
      fault,
      [&] {
        takes = folder / ("attempt-" + std::to_string(attempt++));
        writer = std::make_unique<WAVWriter>(SpaceReservation::reserveWithFallocate, calls);
      },
      [&] {
        std::string error;
        try {
          writer->open(takes / "take.wav", 48000.0, 1, BitDepth::int16);
          writer->write(std::vector<float>(100, 0.25f));
          writer->syncFile();
          writer->write(std::vector<float>(50, 0.5f));
        } catch (const std::exception& failure) {
          error = failure.what();
        }
        const auto path = writer->filePath();
        try {
          writer->close();
        } catch (const std::exception& failure) {
          if (error.empty()) error = failure.what();
        }
        removeIfEmpty(*writer, path, 1);
        const bool failed = fault.fired();
        fault.disarm();
        EXPECT_EQ(!error.empty(), failed) << error;
        if (!failed) {
          EXPECT_EQ(writer->samplesWritten(), 150u);
        }

        WAVRepair::sweep({takes});
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(takes, ignored)) files.push_back(entry.path());
        const std::uint64_t dataBytes = 2 * writer->samplesWritten();
        if (dataBytes == 0) {
          EXPECT_TRUE(files.empty()) << files.front();
          return;
        }
        ASSERT_EQ(files.size(), 1u);
        const auto bytes = readBytes(files.front());
        EXPECT_EQ(bytes.size(), 44 + dataBytes);
        EXPECT_EQ(u32At(bytes, 40), dataBytes);
        EXPECT_EQ(u32At(bytes, 4), 36 + dataBytes);
      });
  EXPECT_GE(steps, 9) << "open, header, block, patch, fsync, block, patch, fsync, close";
}

// Operators read these texts in answers, track states and log lines: each
// is a sentence, never the case's name.
TEST(WriterError, TextIsASentence) {
  struct Row {
    WriterError error;
    std::string text;
  };
  const std::vector<Row> rows = {
      {WriterError::fileCreationFailed("Cannot create the recording folder /x: Not a directory"),
       "Cannot create the recording folder /x: Not a directory"},
      {WriterError::writeError("No space left on device"), "No space left on device"},
      {WriterError::invalidState("Writer not in recording state"), "Writer not in recording state"},
      {WriterError::headerUpdateFailed("Input/output error"),
       "Cannot update the WAV header: Input/output error"},
      {WriterError::fileSizeLimitExceeded(), "The recording file reached its size limit"},
  };
  for (const auto& [error, text] : rows) EXPECT_STREQ(error.what(), text.c_str()) << text;
  EXPECT_EQ(WriterError::writeError("No space left on device").detail(), "No space left on device");
}

}  // namespace
}  // namespace zx4
