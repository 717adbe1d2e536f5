// A WAV writer's writes allocate nothing: its conversion buffer comes with
// the writer, so hundreds of writer threads never grow buffers (and map
// memory, and fault pages in) all at once when their first large write
// arrives. A write larger than the buffer goes out in pieces, byte for byte
// as one write would.

#include <gtest/gtest.h>

#include <vector>

#include "recorder_support.hpp"
#include "recording/wav_writer.hpp"
#include "support/counted_allocations.hpp"
#include "file_bytes.hpp"

namespace zx4 {
namespace {

TEST(WAVWriterAllocation, WritesOfAnySizeAllocateNothingAndKeepEverySample) {
  test::TemporaryFolder folder;
  const auto path = folder.path() / "take.wav";
  // One block, the largest gathered write, and one that needs three pieces.
  const std::vector<std::size_t> sizes = {8192, WAVWriter::kConversionSamples,
                                          2 * WAVWriter::kConversionSamples + 5};
  std::vector<std::vector<float>> writes;
  std::uint64_t index = 0;
  for (const std::size_t size : sizes) {
    auto& samples = writes.emplace_back(size);
    for (float& sample : samples) sample = test::codedSample(index++, BitDepth::int24);
  }
  WAVWriter writer;
  writer.open(path, 48000.0, 1, BitDepth::int24);

  test::startCountingAllocations();
  for (const auto& samples : writes) writer.write(samples);
  const long allocations = test::stopCountingAllocations();
  writer.close();

  EXPECT_EQ(allocations, 0);
  const auto content = test::readWav(path);
  EXPECT_EQ(content.dataSize, index * 3);
  ASSERT_EQ(content.samples.size(), index);
  for (std::uint64_t i = 0; i < index; ++i) {
    ASSERT_EQ(content.samples[i], test::expectedCode(i, BitDepth::int24)) << "sample " << i;
  }
}

}  // namespace
}  // namespace zx4
