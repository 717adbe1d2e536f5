#pragma once
// Which instruction set the render kernels run on. Each kernel is compiled
// once per path (the baseline, AVX2 and AVX-512) from one template, and every
// path does exactly the same float operations in the same order for each
// sample, so they give identical bits; a wider path only does more samples
// per instruction. The widest path the processor runs is chosen before the
// first callback; tests select each supported path in turn to prove the bits
// agree.

#include <cstdint>

namespace zx4::render {

enum class VectorPath : std::uint8_t { baseline, avx2, avx512 };

// True when this processor (and this build) can run `path`.
bool VectorPath_supported(VectorPath path);

// The widest supported path.
VectorPath VectorPath_widest();

// The path the kernels use now. Audio thread: one relaxed load.
VectorPath VectorPath_current();

// Makes the kernels use `path` from their next call on; false (and no
// change) when the processor cannot run it. For tests and benchmarks, while
// no callback runs.
bool VectorPath_select(VectorPath path);

}  // namespace zx4::render

namespace zx4::render {

// The three builds of one kernel, and the one for the current path.
template <typename Function>
struct KernelBuilds {
  Function* baseline;
  Function* avx2;
  Function* avx512;
};

template <typename Function>
Function* KernelBuilds_current(const KernelBuilds<Function>& builds) {
  switch (VectorPath_current()) {
    case VectorPath::avx512:
      return builds.avx512;
    case VectorPath::avx2:
      return builds.avx2;
    case VectorPath::baseline:
      break;
  }
  return builds.baseline;
}

}  // namespace zx4::render
