// A new render-state block costs memory only for what is used: its sample
// buffers are fresh zeroed pages, not written when the block is made.

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace zx4::render
