// A new render-state block costs memory only for what is used: its sample
// buffers and each bus's spare source list are fresh zeroed pages, not
// written when the block is made.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "render/render_state.hpp"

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

}  // namespace
}  // namespace zx4::render
