// How the writer thread groups the blocks waiting in its ring into writes:
// several in one write where that leaves the file as block-by-block writing
// would, and the sync points and file boundaries exactly where they were.

#include <gtest/gtest.h>

#include <mutex>

#include "recorder_fixture.hpp"

namespace zx4 {
namespace {

constexpr std::uint64_t kBlock = 8192;

// Notes each open ("o"), write ("w" and its size in blocks) and sync point ("s")
// of the real WAV writer it wraps; every write first passes the gate.
class NotingWriter final : public test::WrappedWAVWriter {
 public:
  struct Notes {
    std::mutex mutex;
    std::string text;
    void add(const std::string& note) {
      std::lock_guard guard(mutex);
      text += text.empty() ? note : " " + note;
    }
    std::string read() {
      std::lock_guard guard(mutex);
      return text;
    }
  };

  NotingWriter(std::shared_ptr<Notes> notes, std::shared_ptr<test::Gate> gate)
      : notes_(std::move(notes)), gate_(std::move(gate)) {}

  std::uint64_t samplesBeforeLimit() const override { return inner_.samplesBeforeLimit(); }
  void open(const std::filesystem::path& path, double rate, int channels, BitDepth depth) override {
    notes_->add("o");
    inner_.open(path, rate, channels, depth);
  }
  void write(std::span<const float> samples) override {
    gate_->pass();
    notes_->add("w" + std::to_string(samples.size() / kBlock));
    inner_.write(samples);
  }
  void markSyncPoint() override {
    notes_->add("s");
    inner_.markSyncPoint();
  }

 private:
  std::shared_ptr<Notes> notes_;
  std::shared_ptr<test::Gate> gate_;
};

struct WriteSizeCase {
  const char* name;
  std::size_t blocksPerWrite;
  std::uint64_t syncEveryBlocks;  // 0: no sync while recording
  std::optional<std::uint64_t> splitMegabytes;
  std::uint64_t waitingBlocks;  // fed while the first write is held
  const char* notes;
};

class RecorderWriteSize : public test::RecorderFixture, public ::testing::WithParamInterface<WriteSizeCase> {};

TEST_P(RecorderWriteSize, WaitingBlocksAreWrittenTogetherWithoutMovingSyncsOrFileBoundaries) {
  const auto& row = GetParam();
  auto notes = std::make_shared<NotingWriter::Notes>();
  auto gate = std::make_shared<test::Gate>(false);
  RecordingConfig config = makeConfig();
  config.blocksPerWrite = row.blocksPerWrite;
  auto recorder = makeRecorder(config, 1u << 19,
                               [notes, gate](AudioFileFormat) { return std::make_shared<NotingWriter>(notes, gate); });
  recorder->setFsyncIntervalSamples(row.syncEveryBlocks * kBlock);
  recorder->updateSplitSizes(row.splitMegabytes, std::nullopt);
  start(recorder);
  test::feed(buffer(), 0, kBlock, BitDepth::int24);
  ASSERT_TRUE(gate->waitForWaiter()) << "the thread holds its first block";
  test::feed(buffer(), kBlock, row.waitingBlocks * kBlock, BitDepth::int24);
  gate->open();
  ASSERT_TRUE(settled(0));
  recorder->stop();

  EXPECT_EQ(notes->read(), row.notes);
  std::uint64_t index = 0;
  for (const auto& file : test::sortedFiles(folder / "primary")) {
    const auto content = test::readWav(file);
    EXPECT_EQ(content.dataSize, content.samples.size() * 3) << file;
    for (const std::int32_t code : content.samples) {
      ASSERT_EQ(code, test::expectedCode(index, BitDepth::int24)) << file << " sample " << index;
      ++index;
    }
  }
  EXPECT_EQ(index, (1 + row.waitingBlocks) * kBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, RecorderWriteSize,
    ::testing::Values(
        WriteSizeCase{"AllWaitingBlocksInOneWrite", 8, 0, std::nullopt, 5, "o w1 w5"},
        WriteSizeCase{"NoMoreThanTheBlocksPerWrite", 4, 0, std::nullopt, 6, "o w1 w4 w2"},
        WriteSizeCase{"OneBlockPerWriteWhenAskedSo", 1, 0, std::nullopt, 2, "o w1 w1 w1"},
        // Syncs after the blocks that reach 3 and 6 blocks written.
        WriteSizeCase{"AWriteEndsAtTheSyncPoint", 8, 3, std::nullopt, 5, "o w1 w2 s w3 s"},
        // 24 bit: 42 blocks fit a 1 MB file; the 43rd opens the next.
        WriteSizeCase{"AWriteEndsAtTheFileBoundary", 64, 0, 1, 45, "o w1 w41 o w1 w3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zx4
