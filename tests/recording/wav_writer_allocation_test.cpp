// A WAV writer's writes allocate nothing: its conversion buffer comes with
// the writer, so hundreds of writer threads never grow buffers (and map
// memory, and fault pages in) all at once when their first large write
// arrives. A write larger than the buffer goes out in pieces, byte for byte
// as one write would.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "recorder_support.hpp"
#include "recording/wav_writer.hpp"
#include "temp_folder.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace zx4 {
namespace {

TEST(WAVWriterAllocation, WritesOfAnySizeAllocateNothingAndKeepEverySample) {
  test::TempFolder folder;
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

  allocations.store(0);
  counting.store(true);
  for (const auto& samples : writes) writer.write(samples);
  counting.store(false);
  writer.close();

  EXPECT_EQ(allocations.load(), 0);
  const auto content = test::readWav(path);
  EXPECT_EQ(content.dataSize, index * 3);
  ASSERT_EQ(content.samples.size(), index);
  for (std::uint64_t i = 0; i < index; ++i) {
    ASSERT_EQ(content.samples[i], test::expectedCode(i, BitDepth::int24)) << "sample " << i;
  }
}

}  // namespace
}  // namespace zx4

// The counting allocator above frees with free(); AddressSanitizer would
// otherwise report memory its own operator new handed out before main.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
