#pragma once
// The meters of one active bus, as the render-state bridge reports them.

#include "render/render_state_wrapper.hpp"

namespace zx4 {

using render::BusMetering;

}  // namespace zx4
