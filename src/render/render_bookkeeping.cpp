/*
 * Starts each bus copy with an empty source list and lets go of the rings at destruction.
 */
#include "render/render_bookkeeping.hpp"

namespace zx4::render {

RenderBookkeeping::RenderBookkeeping(RenderState* block) : state(block) {
  for (BusSlotEdit& edit : busEdits) {
    edit.sources.count = 0;
    edit.sources.hasSoloActive = false;
  }
}

RenderBookkeeping::~RenderBookkeeping() { releaseRingsOf(this); }

}  // namespace zx4::render
