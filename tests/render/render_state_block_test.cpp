// A new render-state block costs memory only for what is used: its sample
// buffers and each bus's spare source list are fresh zeroed pages, not
// written when the block is made; the pages its construction does write are
// in memory before it is built, so building it takes no page faults.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "render/render_state.hpp"
#include "render/render_state_pages.hpp"

namespace zx4::render {
namespace {

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the page that holds `address` has been brought into memory.
bool pageInMemory(const void* address) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(pageSize - 1);
  unsigned char state = 0;
  if (mincore(reinterpret_cast<void*>(page), 1, &state) != 0) return true;
  return (state & 1) != 0;
}

TEST(RenderStateBlock, ANewBlockLeavesItsSampleBuffersUntouchedAndSilent) {
  const std::size_t before = residentBytes();
  auto state = std::make_unique<RenderState>();
  RenderState_init(state.get());
  const std::size_t grown = residentBytes() - before;
  // The input, output and track buffers alone are two thirds of the block.
  EXPECT_LT(grown, sizeof(RenderState) / 2) << grown << " of " << sizeof(RenderState) << " bytes";

  EXPECT_EQ(state->inputBuffer[0][0], 0.0f);
  EXPECT_EQ(state->outputBuffer[511][kMaxFrames - 1], 0.0f);
  EXPECT_EQ(state->tracks[255].buffer[0], 0.0f);
}

// Each page touched at start-up costs a page fault; the spare list's header
// sits alone on its page, in the middle of the slot.
TEST(RenderStateBlock, ANewBlockLeavesEveryBusSpareSourceListUntouched) {
  auto state = std::make_unique<RenderState>();
  RenderState_init(state.get());
  std::uint32_t touched = 0;
  for (std::uint32_t slot = 0; slot < kMaxBuses; ++slot) {
    if (pageInMemory(&state->buses[slot].sourceViews[1].count)) ++touched;
  }
  EXPECT_EQ(touched, 0u);
}

std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The pages of [block, block + size) that are in memory, as merged ranges
// from the start of the block.
std::vector<BlockRange> pagesInMemory(const void* block, std::size_t size) {
  const std::size_t pages = (size + pageSize() - 1) / pageSize();
  std::vector<unsigned char> states(pages);
  if (mincore(const_cast<void*>(block), size, states.data()) != 0) return {};
  std::vector<BlockRange> ranges;
  for (std::size_t page = 0; page < pages; ++page) {
    if ((states[page] & 1) == 0) continue;
    const std::size_t begin = page * pageSize();
    if (!ranges.empty() && ranges.back().end == begin) {
      ranges.back().end = begin + pageSize();
    } else {
      ranges.push_back({begin, begin + pageSize()});
    }
  }
  return ranges;
}

std::size_t bytesIn(const std::vector<BlockRange>& ranges) {
  std::size_t bytes = 0;
  for (const auto& range : ranges) bytes += range.end - range.begin;
  return bytes;
}

// Built on a fresh mapping that nothing populates: the pages in memory
// afterwards are the ones the constructor and RenderState_init wrote.
TEST(RenderStateBlock, TheWrittenPagesAreExactlyThoseANewBlockWrites) {
  const std::size_t size = sizeof(RenderState);
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  madvise(block, size, MADV_NOHUGEPAGE);
  auto* state = ::new (block) RenderState;
  RenderState_init(state);
  const auto written = pagesInMemory(block, size);
  state->~RenderState();
  munmap(block, size);

  const auto listed = writtenPagesOfNewBlock(size, pageSize());
  EXPECT_EQ(bytesIn(listed), bytesIn(written));
  EXPECT_TRUE(listed == written) << listed.size() << " ranges listed, " << written.size() << " written";
}

TEST(RenderStateBlock, ANewBlockHasThePagesItsConstructionWritesInMemoryBeforeItIsBuilt) {
  const std::size_t size = sizeof(RenderState);
  const auto alignment = std::align_val_t{alignof(RenderState)};
  void* block = RenderState::operator new(size, alignment);
  const auto inMemory = pagesInMemory(block, size);
  RenderState::operator delete(block, size, alignment);

  const auto listed = writtenPagesOfNewBlock(size, pageSize());
  EXPECT_GT(bytesIn(listed), 0u);
  EXPECT_LT(bytesIn(listed), size / 4);
  EXPECT_TRUE(inMemory == listed) << bytesIn(inMemory) << " bytes in memory, " << bytesIn(listed) << " listed";
}

}  // namespace
}  // namespace zx4::render
