#pragma once
// The process's limit on open descriptors. Distributions start processes
// with a small soft limit (often 1024) under a much larger hard one; the
// server's client caps and the descriptor reserve kept for recording are
// measured against the soft limit, so the entry raises it to the hard limit
// before anything is opened.

#include <cstdint>

namespace zx4 {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the soft limit to the hard one (or to the kernel's ceiling when
// the hard limit is unlimited) and logs the outcome; returns the limits now
// in force. A refusal is logged and the old limit stays.
DescriptorLimit raiseDescriptorLimit();

}  // namespace zx4
