/*
 * Picks the widest instruction set the processor runs at static initialisation and keeps it in one
 * atomic, which the kernels read and a selection may replace after the same processor check.
 */
#include "render/vector_path.hpp"

#include <atomic>

namespace zx4::render {
namespace {

#if defined(__x86_64__)
bool processorRuns(VectorPath path) {
  // Needed because the first call comes from a static initialiser, possibly before the runtime has
  // filled in the processor data.
  __builtin_cpu_init();
  switch (path) {
    case VectorPath::avx512:
      return __builtin_cpu_supports("avx512f") != 0;
    case VectorPath::avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case VectorPath::baseline:
      return true;
  }
  return false;
}
#else
bool processorRuns(VectorPath path) { return path == VectorPath::baseline; }
#endif

VectorPath widestPath() {
  // Widest first, since the first match wins.
  for (VectorPath path : {VectorPath::avx512, VectorPath::avx2}) {
    if (processorRuns(path)) return path;
  }
  return VectorPath::baseline;
}

// Set during static initialisation, before any engine exists.
std::atomic<VectorPath> currentPath{widestPath()};

}  // namespace

bool VectorPath_supported(VectorPath path) { return processorRuns(path); }

VectorPath VectorPath_widest() { return widestPath(); }

VectorPath VectorPath_current() { return currentPath.load(std::memory_order_relaxed); }

bool VectorPath_select(VectorPath path) {
  if (!processorRuns(path)) return false;
  currentPath.store(path, std::memory_order_relaxed);
  return true;
}

}  // namespace zx4::render
