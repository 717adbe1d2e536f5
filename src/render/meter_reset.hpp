#pragma once

// Clearing one row of per-channel meters, as a fresh render state and a reset
// of all metering both do.

#include <atomic>

#include "render/relaxed_order.hpp"
#include "render/render_limits.hpp"

namespace zx4::render {

inline void zeroMeters(std::atomic<float> (&meters)[kMaxChannels]) {
  for (auto& meter : meters) meter.store(0.0f, relaxed);
}

}  // namespace zx4::render
