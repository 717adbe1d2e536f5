#pragma once

// Tracks and buses keep their levels in decibels; the render core multiplies
// by the linear gain.

#include <cmath>

namespace zx4 {

inline float linearFromDecibels(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

}  // namespace zx4
