#include "render/render_bookkeeping.hpp"

namespace zx4::render {

RenderBookkeeping::RenderBookkeeping() = default;
RenderBookkeeping::~RenderBookkeeping() = default;

}  // namespace zx4::render
