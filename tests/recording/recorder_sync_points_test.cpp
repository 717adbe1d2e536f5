// Sync points while the disk is slow or failing. The header is patched at
// the sync point on the writer thread and the flush runs on the recording's
// disk thread, so the writer thread writes on while a flush waits; a flush
// that fails is still reported by its copy as a failed sync always was.

#include <gtest/gtest.h>

#include <atomic>

#include "recorder_fixture.hpp"

namespace zx4 {
namespace {

using test::eventually;

constexpr std::uint64_t kWriteBlock = 8192;

// A real WAV writer on a disk the test controls: flushes and writes first
// pass their gates, sync points are counted, and the next flush can be
// made to fail after the real one ran.
class SlowDiskWriter final : public test::WrappedWAVWriter {
 public:
  struct Disk {
    test::Gate flushGate;
    test::Gate writeGate;
    std::atomic<int> syncPoints{0};
    std::atomic<int> flushesEnded{0};
    std::atomic<bool> failNextFlush{false};
  };

  explicit SlowDiskWriter(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

  void write(std::span<const float> samples) override {
    disk_->writeGate.pass();
    inner_.write(samples);
  }
  void markSyncPoint() override {
    ++disk_->syncPoints;
    inner_.markSyncPoint();
  }
  void flushToStorage() override {
    disk_->flushGate.pass();
    struct Ended {
      Disk& disk;
      ~Ended() { ++disk.flushesEnded; }
    } ended{*disk_};
    inner_.flushToStorage();
    if (disk_->failNextFlush.exchange(false)) throw WriterError::writeError("fsync failed: Input/output error");
  }

 private:
  std::shared_ptr<Disk> disk_;
};

class RecorderSyncPointsTest : public test::RecorderFixture {
 protected:
  std::shared_ptr<TrackRecorder> makeSlowDiskRecorder(std::uint64_t syncEveryBlocks) {
    auto made = makeRecorder(makeConfig(), 1u << 16,
                             [disk = disk](AudioFileFormat) { return std::make_shared<SlowDiskWriter>(disk); });
    made->setFsyncIntervalSamples(syncEveryBlocks * kWriteBlock);
    return made;
  }

  std::shared_ptr<SlowDiskWriter::Disk> disk = std::make_shared<SlowDiskWriter::Disk>();
  std::shared_ptr<TrackRecorder> recorder;
};

TEST_F(RecorderSyncPointsTest, TheRingKeepsDrainingWhileAFlushWaitsForTheDisk) {
  disk->flushGate.close();
  recorder = makeSlowDiskRecorder(1);
  start(recorder);
  test::feed(buffer(), 0, kWriteBlock, BitDepth::int24);
  ASSERT_TRUE(disk->flushGate.waitForWaiter()) << "the first sync point's flush waits";
  test::feed(buffer(), kWriteBlock, 5 * kWriteBlock, BitDepth::int24);
  // Each block ends at a sync point, marked once the block is written.
  EXPECT_TRUE(eventually([&] { return disk->syncPoints == 6; })) << "the writer thread wrote on";
  disk->flushGate.open();
  recorder->stop();

  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  const auto content = test::readWav(files[0]);
  EXPECT_EQ(content.dataSize, 6 * kWriteBlock * 3);
  EXPECT_EQ(content.riffSize, content.dataSize + 36);
  EXPECT_EQ(content.samples.at(6 * kWriteBlock - 1), test::expectedCode(6 * kWriteBlock - 1, BitDepth::int24));
}

// The copy goes on recording and the next block marks its sync point again.
TEST_F(RecorderSyncPointsTest, AFailedFlushIsLoggedAsNonFatalAndTheNextBlockSyncsAgain) {
  disk->failNextFlush = true;
  recorder = makeSlowDiskRecorder(2);
  start(recorder);
  test::feed(buffer(), 0, 2 * kWriteBlock, BitDepth::int24);
  ASSERT_TRUE(eventually([&] { return logs.count("fsync failed (non-fatal)") == 1; }));
  const auto entry = logs.find("fsync failed (non-fatal)");
  EXPECT_EQ(test::LogCapture::value(*entry, "isPrimary"), "true");
  EXPECT_EQ(test::LogCapture::value(*entry, "error"), "fsync failed: Input/output error");
  EXPECT_EQ(disk->syncPoints, 1);

  test::feed(buffer(), 2 * kWriteBlock, kWriteBlock, BitDepth::int24);
  ASSERT_TRUE(settled(0));
  EXPECT_TRUE(eventually([&] { return disk->syncPoints == 2; })) << "three blocks are not two past the last sync";
  EXPECT_EQ(recorder->primary().status(), WriterStatus::recording());
  recorder->stop();
  EXPECT_EQ(logs.count("Primary write failed"), 0);
  EXPECT_EQ(test::readWav(test::sortedFiles(folder / "primary").at(0)).dataSize, 3 * kWriteBlock * 3);
}

// The flush finds the file removed while the writer thread holds its next
// block; that write is then refused, and the copy reports the removal the
// flush found, not the refusal. The take goes on in a new file, which
// begins with what the removed file received since it was last seen named,
// then the refused block.
TEST_F(RecorderSyncPointsTest, AFileRemovedDuringAFlushIsReportedForItsRemovalNotForTheRefusedWrite) {
  disk->flushGate.close();
  recorder = makeSlowDiskRecorder(1);
  start(recorder);
  test::feed(buffer(), 0, kWriteBlock, BitDepth::int24);
  ASSERT_TRUE(disk->flushGate.waitForWaiter());
  disk->writeGate.close();
  test::feed(buffer(), kWriteBlock, kWriteBlock, BitDepth::int24);
  ASSERT_TRUE(disk->writeGate.waitForWaiter()) << "the next block waits to be written";
  std::filesystem::remove_all(folder / "primary");
  disk->flushGate.open();
  ASSERT_TRUE(eventually([&] { return disk->flushesEnded == 1; }));
  disk->writeGate.open();

  ASSERT_TRUE(eventually([&] { return logs.count("Primary write failure ended") == 1; }));
  const auto failed = logs.find("Primary write failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(test::LogCapture::value(*failed, "error"), "the file was removed from its folder");
  EXPECT_EQ(recorder->primary().status(), WriterStatus::recording());
  recorder->stop();
  EXPECT_EQ(logs.count("Primary write failed"), 1);
  const auto ended = logs.find("Primary write failure ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(test::LogCapture::value(*ended, "lostSamples"), "0") << "the refused block went on";
  const auto files = test::sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  const auto content = test::readWav(files[0]);
  ASSERT_EQ(content.samples.size(), 2 * kWriteBlock) << "the first block, written since the file was last seen named, then the refused one";
  EXPECT_EQ(content.samples.back(), test::expectedCode(2 * kWriteBlock - 1, BitDepth::int24));
}

}  // namespace
}  // namespace zx4
