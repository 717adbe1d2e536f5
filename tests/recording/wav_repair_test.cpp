/*
 * Checks the pass that mends WAV files left behind by a process that died while recording. Test
 * files are built byte by byte from a description in which the header may contradict the data,
 * written to a temporary folder and swept. The tests then compare the summary's counters, the
 * bytes on disk and the log entries. A table covers the decision for a single file; the separate
 * tests cover logging, choice of files, folders that cannot be read and a failed rewrite.
 */
#include "recording/wav_repair.hpp"

#include <gtest/gtest.h>

#include <cstring>

// g++ 12 warns about members left out of designated initializers, which is
// exactly how the table below states only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "log_capture.hpp"
#include "file_bytes.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::u32At;

// What the header says and what the file holds are set apart, so that a row can make them
// disagree. The defaults describe mono 24-bit audio at 48 kHz: 3 bytes a frame, 48,000 * 3 =
// 144,000 bytes a second.
struct WAVShape {
  std::uint32_t announcedData = 0;
  std::uint32_t actualData = 0;
  // Optional because 0 is a value under test: an explicit 0 is written as it is, while an unset
  // size is derived.
  std::optional<std::uint32_t> riffSize;  // none: announcedData + 36
  std::uint32_t fmtSize = 16;
  std::uint16_t audioFormat = 1;
  std::uint16_t blockAlignment = 3;
  std::uint32_t byteRate = 144000;
  std::string chunkBeforeData;  // inserted between "fmt " and "data"
  std::string chunkAfterData;   // appended after the data
};

void putU32(std::vector<unsigned char>& bytes, std::size_t offset, std::uint32_t value) {
  // Lowest byte first, as RIFF stores numbers: 3036 is 0x0BDC and becomes DC 0B 00 00.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Lays out the canonical 44-byte header, with the data size at offset 40, unless a chunk is
// inserted before the data. The first 36 bytes start as zeros, so fields that get only their low
// byte are still valid 16-bit numbers as long as the value stays below 256.
std::vector<unsigned char> makeWav(const WAVShape& shape) {
  std::vector<unsigned char> bytes(36, 0);
  std::memcpy(bytes.data(), "RIFFxxxxWAVEfmt ", 16);
  // The derived size follows the announced data, not the actual data, and leaves out extra chunks.
  // A row that wants it to match the real length must set it.
  putU32(bytes, 4, shape.riffSize.value_or(shape.announcedData + 36));
  // Only the announced length changes: with 18 the chunk's body still has 16 bytes.
  putU32(bytes, 16, shape.fmtSize);
  bytes[20] = static_cast<unsigned char>(shape.audioFormat);
  bytes[22] = 1;
  putU32(bytes, 24, 48000);
  putU32(bytes, 28, shape.byteRate);
  bytes[32] = static_cast<unsigned char>(shape.blockAlignment);
  bytes[34] = 24;
  bytes.insert(bytes.end(), shape.chunkBeforeData.begin(), shape.chunkBeforeData.end());
  // Taken after the insertion, because a 12-byte chunk moves the data header from offset 36 to 48.
  const std::size_t dataHeader = bytes.size();
  bytes.resize(dataHeader + 8);
  std::memcpy(bytes.data() + dataHeader, "data", 4);
  putU32(bytes, dataHeader + 4, shape.announcedData);
  // A pattern that repeats only every 256 bytes, so samples moved by a few bytes do not pass for
  // untouched ones.
  for (std::uint32_t i = 0; i < shape.actualData; ++i) bytes.push_back(static_cast<unsigned char>(i * 7));
  bytes.insert(bytes.end(), shape.chunkAfterData.begin(), shape.chunkAfterData.end());
  return bytes;
}

// The length is given because the text contains zero bytes, at which a plain conversion would
// stop. The chunk is 8 bytes of header and the 4 bytes "INFO".
std::string listChunk() { return std::string("LIST\x04\0\0\0INFO", 12); }

struct RepairCase {
  std::string name;
  WAVShape shape;
  std::string outcome;  // "intact", "repaired", "removed", "skipped"
  // Compared only for repaired rows; the others leave the test before it is read.
  std::uint32_t dataSizeAfter;
};

void PrintTo(const RepairCase& row, std::ostream* out) { *out << row.name; }

class WAVRepairTable : public ::testing::TestWithParam<RepairCase> {};

// A repaired file is cut to its whole frames, under sizes that add up; a
// file that holds no whole frame is removed, as a clean stop removes a take
// with no sample.
TEST_P(WAVRepairTable, MendsOnlyInconsistentCanonicalFilesToWholeFrames) {
  const auto& row = GetParam();
  test::TemporaryFolder folder;
  const auto path = folder / "take.wav";
  const auto before = makeWav(row.shape);
  test::writeBytes(path, before);

  const auto summary = WAVRepair::sweep({folder.path()});

  // One file goes in, so exactly one of the four outcome counters may be 1. Checking them all also
  // catches a file counted twice.
  EXPECT_EQ(summary.scanned, 1);
  EXPECT_EQ(summary.intact, row.outcome == "intact" ? 1 : 0);
  EXPECT_EQ(summary.repaired, row.outcome == "repaired" ? 1 : 0);
  EXPECT_EQ(summary.removed, row.outcome == "removed" ? 1 : 0);
  EXPECT_EQ(summary.skipped, row.outcome == "skipped" ? 1 : 0);
  if (row.outcome == "removed") {
    EXPECT_FALSE(fs::exists(path));
    return;
  }
  const auto after = readBytes(path);
  if (row.outcome != "repaired") {
    EXPECT_EQ(after, before) << "untouched";
    return;
  }
  // Must stop the test on failure: the lines below read fixed offsets and compare as many bytes as
  // the repaired file has.
  ASSERT_EQ(after.size(), 44 + row.dataSizeAfter) << "whole frames only";
  EXPECT_EQ(u32At(after, 40), row.dataSizeAfter);
  EXPECT_EQ(u32At(after, 4), after.size() - 8);
  EXPECT_TRUE(std::equal(after.begin() + 44, after.end(), before.begin() + 44)) << "samples untouched";
}

// The frame is 3 bytes unless a row says otherwise. 3001 bytes under an announced 0 hold 1000
// whole frames and are cut to 3000. With 3001 announced and 3002 present, the whole frames end at
// 3000, below what the header claims, so the file is left alone. When data goes on past the
// announced end, it counts as samples unless a chunk is found there, as the rows with a LIST chunk
// show.
INSTANTIATE_TEST_SUITE_P(
    Table, WAVRepairTable,
    ::testing::Values(
        RepairCase{"consistent", {.announcedData = 3000, .actualData = 3000}, "intact", 3000},
        RepairCase{"truncatedHeader", {.announcedData = 0, .actualData = 3001}, "repaired", 3000},
        RepairCase{"lastSyncBehind", {.announcedData = 1500, .actualData = 6000}, "repaired", 6000},
        RepairCase{"onlyAPartialFrameBeyond", {.announcedData = 9600, .actualData = 9601}, "repaired", 9600},
        // An odd data chunk followed by its pad byte, as other programs
        // write it: the sizes add up.
        RepairCase{"oddDataWithItsPadByte", {.announcedData = 9, .actualData = 10, .riffSize = 46}, "intact", 9},
        RepairCase{"riffWrongDataRight",
                   {.announcedData = 3000, .actualData = 3000, .riffSize = 7}, "intact", 3000},
        RepairCase{"headerOnly", {.announcedData = 0, .actualData = 0}, "removed", 0},
        // Killed before its first sync: every size still 0.
        RepairCase{"headerOnlyEverySizeZero", {.announcedData = 0, .actualData = 0, .riffSize = 0}, "removed", 0},
        RepairCase{"aPartialFrameOnly", {.announcedData = 0, .actualData = 2, .riffSize = 0}, "removed", 0},
        RepairCase{"announcesMoreThanPresent", {.announcedData = 1000, .actualData = 0}, "removed", 0},
        // Cut short by something else: no header of ours runs ahead of its data.
        RepairCase{"announcesMoreFramesThanPresent", {.announcedData = 144000, .actualData = 72000}, "skipped", 0},
        RepairCase{"announcesAPartialFrameBeyondItsFrames", {.announcedData = 3001, .actualData = 3002},
                   "skipped", 0},
        RepairCase{"foreignWithChunkAfterData",
                   {.announcedData = 300, .actualData = 300, .riffSize = 300 + 36 + 12,
                    .chunkAfterData = listChunk()},
                   "skipped", 300},
        // A recording killed between the two size writes of an older
        // version: the RIFF size already matches the length, the data size
        // is from the sync before. Nothing follows the data but samples.
        RepairCase{"riffPatchedOverStaleData",
                   {.announcedData = 8192 * 3, .actualData = 100000 * 3, .riffSize = 100000 * 3 + 36},
                   "repaired", 100000 * 3},
        RepairCase{"chunkAfterDataWithStaleRiff",
                   {.announcedData = 300, .actualData = 300, .chunkAfterData = listChunk()},
                   "skipped", 300},
        RepairCase{"chunkAfterEmptyData",
                   {.announcedData = 0, .actualData = 0, .riffSize = 0, .chunkAfterData = listChunk()},
                   "skipped", 0},
        RepairCase{"chunkBetweenFmtAndData",
                   {.announcedData = 0, .actualData = 300, .chunkBeforeData = listChunk()},
                   "skipped", 0},
        RepairCase{"longFormatChunk", {.announcedData = 0, .actualData = 300, .fmtSize = 18}, "skipped", 0},
        RepairCase{"floatFormat", {.announcedData = 0, .actualData = 300, .audioFormat = 3}, "skipped", 0},
        RepairCase{"zeroAlignment", {.announcedData = 0, .actualData = 300, .blockAlignment = 0},
                   "skipped", 0},
        RepairCase{"zeroByteRate", {.announcedData = 0, .actualData = 300, .byteRate = 0}, "skipped", 0}),
    [](const auto& info) { return info.param.name; });

TEST(WAVRepair, ARepairIsLoggedWithTheSecondsRegained) {
  test::LogCapture logs;
  test::TemporaryFolder folder;
  test::writeBytes(folder / "take.wav", makeWav({.announcedData = 0, .actualData = 3001}));
  const auto summary = WAVRepair::sweep({folder.path()});
  // The seconds come from the header's byte rate: 3000 / 144,000 is 0.0208, logged rounded as
  // 0.021. The odd last byte counts for nothing.
  EXPECT_DOUBLE_EQ(summary.recoveredSeconds, 3000.0 / 144000.0);
  const auto entry = logs.find("Repaired a WAV left by an unclean exit");
  ASSERT_TRUE(entry);
  EXPECT_EQ(test::LogCapture::value(*entry, "recoveredSeconds"), "0.021");
  EXPECT_EQ(test::LogCapture::value(*entry, "announcedDataSize"), "0");
  EXPECT_EQ(test::LogCapture::value(*entry, "dataSize"), "3000");

  // A repair must be stable: the sizes it wrote have to satisfy the same check that found the file
  // broken.
  EXPECT_EQ(WAVRepair::sweep({folder.path()}), (WAVRepair::Summary{.scanned = 1, .intact = 1}))
      << "a second pass finds it intact";

  // A bare header with both sizes 0. The repaired take is still in the folder, which makes two
  // files scanned.
  test::writeBytes(folder / "empty.wav", makeWav({.riffSize = 0}));
  EXPECT_EQ(WAVRepair::sweep({folder.path()}), (WAVRepair::Summary{.scanned = 2, .intact = 1, .removed = 1}));
  const auto removal = logs.find("Removed a WAV without samples left by an unclean exit");
  ASSERT_TRUE(removal);
  EXPECT_EQ(test::LogCapture::value(*removal, "file"), (folder / "empty.wav").string());
}

// Half a second announced that the file does not hold: no unclean exit of
// ours, nothing regained, and no negative figure anywhere.
TEST(WAVRepair, AFileCutShortElsewhereIsLeftAsItIsAndRegainsNothing) {
  test::LogCapture logs;
  test::TemporaryFolder folder;
  const auto cut = makeWav({.announcedData = 144000, .actualData = 72000});
  test::writeBytes(folder / "cut.wav", cut);
  // Counted as skipped: raising or lowering the sizes here would hide that data is missing, so the
  // bytes stay as they were.
  EXPECT_EQ(WAVRepair::sweep({folder.path()}), (WAVRepair::Summary{.scanned = 1, .skipped = 1}));
  EXPECT_EQ(readBytes(folder / "cut.wav"), cut);
  EXPECT_FALSE(logs.find("Repaired a WAV left by an unclean exit"));
  const auto entry = logs.find("Left a WAV that holds less than its header announces as it is");
  ASSERT_TRUE(entry);
  EXPECT_EQ(test::LogCapture::value(*entry, "file"), (folder / "cut.wav").string());
  EXPECT_EQ(test::LogCapture::value(*entry, "announcedDataSize"), "144000");
  EXPECT_EQ(test::LogCapture::value(*entry, "dataSize"), "72000");
}

// A writer killed between creating its file and writing the header leaves
// an empty file: it is removed as a take without samples is.
TEST(WAVRepair, AnEmptyFileIsRemovedAsATakeWithoutSamples) {
  test::LogCapture logs;
  test::TemporaryFolder folder;
  // No bytes at all, so there is no header to judge. It still counts as removed, not as skipped
  // like a file of a foreign format.
  test::writeBytes(folder / "empty.wav", {});
  EXPECT_EQ(WAVRepair::sweep({folder.path()}), (WAVRepair::Summary{.scanned = 1, .removed = 1}));
  EXPECT_FALSE(fs::exists(folder / "empty.wav"));
  const auto removal = logs.find("Removed a WAV without samples left by an unclean exit");
  ASSERT_TRUE(removal);
  EXPECT_EQ(test::LogCapture::value(*removal, "file"), (folder / "empty.wav").string());
}

TEST(WAVRepair, OnlyVisibleWavAndBwfFilesAreCountedAndEachFolderOnce) {
  test::TemporaryFolder folder;
  // 30 bytes are 10 whole frames under an announced 0, so a file that is considered at all is
  // certain to be repaired and changed.
  const auto broken = makeWav({.announcedData = 0, .actualData = 30});
  fs::create_directories(folder / "secondary" / "deeper");
  fs::create_directories(folder / ".hidden");
  test::writeBytes(folder / "TAKE.WAV", broken);
  test::writeBytes(folder / "take.bwf", broken);
  test::writeBytes(folder / "take.wav.tmp", broken);
  test::writeBytes(folder / ".take.wav", broken);
  test::writeBytes(folder / ".hidden" / "take.wav", broken);
  test::writeBytes(folder / "secondary" / "deeper" / "take.wav", broken);
  test::writeBytes(folder / "notes.txt", {'x'});
  // The link points back at the folder that contains it. It is met inside the sweep and also
  // passed as a root, and neither way may bring the same files up again.
  fs::create_directory_symlink(folder.path(), folder / "linked");

  // The repeated path and the link lead to the first folder and add nothing. The nested folder is
  // a different one, so its file is visited a second time.
  const auto summary = WAVRepair::sweep(
      {folder.path(), folder.path(), folder / "linked", folder / "secondary"});

  // Three files in the primary folder, then the nested secondary on its own.
  EXPECT_EQ(summary.scanned, 4);
  EXPECT_EQ(summary.repaired, 3);
  // The nested take was already mended during the first folder's pass and is found intact when its
  // own folder's turn comes: 3 repaired + 1 intact = 4 scanned.
  EXPECT_EQ(summary.intact, 1);
  // The hidden file and the temporary one are as broken as the others, so unchanged bytes show
  // that they were passed over.
  EXPECT_EQ(readBytes(folder / ".take.wav"), broken);
  EXPECT_EQ(readBytes(folder / "take.wav.tmp"), broken);
}

TEST(WAVRepair, AbsentAndUnreadableFoldersAreReportedAndCountNothing) {
  test::LogCapture logs;
  test::TemporaryFolder folder;
  // A file used as a parent directory gives a different system error than a missing name, yet both
  // are reported as absent.
  test::writeBytes(folder / "plain", {'x'});
  fs::create_directory(folder / "empty");
  const auto summary =
      WAVRepair::sweep({folder / "missing", folder / "plain" / "recordings", folder / "empty"});
  EXPECT_EQ(summary, WAVRepair::Summary{});
  // Two, not three: the empty folder exists and is swept without finding anything.
  EXPECT_EQ(logs.count("WAV repair pass: recording directory absent"), 2);
}

TEST(WAVRepair, AFailedRewriteNamesTheErrno) {
  test::TemporaryFolder folder;
  // The file was never created. Errno 2 is ENOENT, so the rewrite opens existing files only and
  // does not leave a new one behind; the failure comes back as text and not as an exception.
  EXPECT_EQ(WAVRepair::writeSizes(folder / "gone.wav", 36, 0), "open for writing failed (errno 2)");
}

}  // namespace
}  // namespace zx4
