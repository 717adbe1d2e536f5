#pragma once

// The render-state counters and meters are single values read and written
// without ordering against one another, so every access to them names this
// one order.

#include <atomic>

namespace zx4::render {

inline constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace zx4::render
