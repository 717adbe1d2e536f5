#pragma once
// The pages of a new render-state block that its construction writes: every
// page outside the sample buffers and the entries of the bus send lists,
// which stay the allocator's untouched zeroed pages until the audio thread
// or a send uses them.
//
// A new block is brought into memory by the kernel in one pass over those
// pages instead of one page fault per page as the constructor first writes
// each of them: on a virtual machine a fault costs tens of microseconds, and
// a block's construction writes about 850 pages.

#include <cstddef>
#include <vector>

namespace zx4::render {

// A byte range [begin, end) from the start of the block.
struct BlockRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const BlockRange&) const = default;
};

// The page-aligned ranges of a block of `size` bytes that hold anything the
// constructor and RenderState_init write, in order and merged; a page is
// left out only when it lies wholly inside a buffer or a list's entries.
std::vector<BlockRange> writtenPagesOfNewBlock(std::size_t size, std::size_t pageSize);

// Asks the kernel to bring those pages of the fresh mapping at `block` into
// memory now. Where the kernel cannot (before Linux 5.14), nothing happens
// and the pages come in on first touch as before.
void populateWrittenPages(void* block, std::size_t size);

}  // namespace zx4::render
