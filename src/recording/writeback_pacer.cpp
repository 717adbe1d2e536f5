/*
 * Turns the file's growing end into page-aligned ranges without gaps; a first call with 70000
 * yields 0 to 69632.
 */
#include "recording/writeback_pacer.hpp"

namespace zx4 {

std::optional<WritebackPacer::Range> WritebackPacer::next(std::uint64_t end) {
  const std::uint64_t wholePages = end - end % kPageBytes;
  if (wholePages < handedEnd_ + kLeastBytes) return std::nullopt;
  const Range range{handedEnd_, wholePages - handedEnd_};
  handedEnd_ = wholePages;
  return range;
}

}  // namespace zx4
