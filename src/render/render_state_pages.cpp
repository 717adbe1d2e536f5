#include "render/render_state_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "render/render_state.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries lack the name
#endif

namespace zx4::render {
namespace {

// Every member is reached through offsetof, so the block's layout is known
// without an object in it.
static_assert(std::is_standard_layout_v<RenderState>, "offsets are taken with offsetof");

void addRange(std::vector<BlockRange>& ranges, std::size_t begin, std::size_t bytes) {
  ranges.push_back({begin, begin + bytes});
}

// What a new block leaves untouched: the sample buffers (written by the
// audio thread before it reads them) and the entries of each send list
// (written whole before a list is published).
std::vector<BlockRange> untouchedRanges() {
  std::vector<BlockRange> ranges;
  const std::size_t tracks = offsetof(RenderState, tracks);
  for (std::size_t slot = 0; slot < kMaxTracks; ++slot) {
    addRange(ranges, tracks + slot * sizeof(TrackSlotState) + offsetof(TrackSlotState, buffer),
             sizeof(TrackSlotState::buffer));
  }
  // A bus's live source list has its count set; its spare list is not
  // touched at all.
  const std::size_t buses = offsetof(RenderState, buses);
  for (std::size_t slot = 0; slot < kMaxBuses; ++slot) {
    const std::size_t views = buses + slot * sizeof(BusState) + offsetof(BusState, sourceViews);
    addRange(ranges, views + offsetof(BusSourceView, items), sizeof(BusSourceView::items));
    addRange(ranges, views + sizeof(BusSourceView), sizeof(BusSourceView));
  }
  addRange(ranges, offsetof(RenderState, inputBuffer), sizeof(RenderState::inputBuffer));
  addRange(ranges, offsetof(RenderState, outputBuffer), sizeof(RenderState::outputBuffer));
  addRange(ranges, offsetof(RenderState, busMixLeft), sizeof(RenderState::busMixLeft));
  addRange(ranges, offsetof(RenderState, busMixRight), sizeof(RenderState::busMixRight));
  std::sort(ranges.begin(), ranges.end(), [](const BlockRange& a, const BlockRange& b) { return a.begin < b.begin; });
  return ranges;
}

std::size_t roundDown(std::size_t offset, std::size_t pageSize) { return offset / pageSize * pageSize; }
std::size_t roundUp(std::size_t offset, std::size_t pageSize) { return roundDown(offset + pageSize - 1, pageSize); }

// Appends the pages that hold any byte of [begin, end), joining the last
// range when they meet it.
void addWritten(std::vector<BlockRange>& pages, std::size_t begin, std::size_t end, std::size_t pageSize) {
  if (begin >= end) return;
  const BlockRange range{roundDown(begin, pageSize), roundUp(end, pageSize)};
  if (!pages.empty() && pages.back().end >= range.begin) {
    pages.back().end = std::max(pages.back().end, range.end);
    return;
  }
  pages.push_back(range);
}

}  // namespace

std::vector<BlockRange> writtenPagesOfNewBlock(std::size_t size, std::size_t pageSize) {
  std::vector<BlockRange> pages;
  std::size_t written = 0;  // start of the bytes not yet placed
  for (const BlockRange& untouched : untouchedRanges()) {
    addWritten(pages, written, untouched.begin, pageSize);
    written = std::max(written, untouched.end);
  }
  addWritten(pages, written, size, pageSize);
  for (auto& range : pages) range.end = std::min(range.end, roundUp(size, pageSize));
  return pages;
}

void populateWrittenPages(void* block, std::size_t size) {
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* start = static_cast<char*>(block);
  for (const BlockRange& range : writtenPagesOfNewBlock(size, pageSize)) {
    if (::madvise(start + range.begin, range.end - range.begin, MADV_POPULATE_WRITE) != 0) return;
  }
}

}  // namespace zx4::render
