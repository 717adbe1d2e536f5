#pragma once
// Eight-float vectors for the audio thread's inner loops. The compiler's
// vector extension maps them onto pairs of SSE or NEON registers, or onto one
// AVX register in the kernels cloned for AVX2 (chosen once, at load time), so
// the loops vectorise without fast-math: every lane does exactly the
// arithmetic a scalar loop would, in the same order (no fused multiply-add),
// and comparisons keep their meaning for not-a-number values.
//
// An AVX2 clone and code built for the baseline disagree on how a vector is
// passed by value (in an AVX register, or in memory), so no vector crosses a
// call by value: the helpers below take vectors by reference, hand results
// back through a reference, and are always inlined into the kernel that calls
// them. The kernels are therefore correct at every optimisation level.

#include <cstdint>
#include <cstring>

namespace zx4::render::simd {

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

inline constexpr std::uint32_t kWidth = 8;

// Marks a kernel to be compiled twice on x86-64: for the baseline and for
// AVX2 (without FMA, which would round differently).
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZX4_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZX4_VECTOR_KERNEL
#endif

// Marks a helper that kernels call with vectors.
#define ZX4_VECTOR_HELPER [[gnu::always_inline]] inline

// The eight floats from `p` on, which need not be aligned, into `v`.
ZX4_VECTOR_HELPER void load(Float8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

ZX4_VECTOR_HELPER void store(float* p, const Float8& v) { std::memcpy(p, &v, sizeof v); }

// Each lane of `running` becomes the candidate's where that is larger: a
// not-a-number candidate never wins, as in the scalar
// `running = candidate > running ? candidate : running`.
ZX4_VECTOR_HELPER void keepLarger(Float8& running, const Float8& candidate) {
  running = candidate > running ? candidate : running;
}

// keepLarger with the candidate's magnitude (its sign bits cleared).
ZX4_VECTOR_HELPER void keepLargerMagnitude(Float8& running, const Float8& candidate) {
  constexpr std::int32_t m = 0x7fffffff;
  const Float8 magnitude =
      reinterpret_cast<Float8>(reinterpret_cast<Int8>(candidate) & Int8{m, m, m, m, m, m, m, m});
  keepLarger(running, magnitude);
}

ZX4_VECTOR_HELPER float largestLane(const Float8& v) {
  float m = v[0];
  for (std::uint32_t i = 1; i < kWidth; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

ZX4_VECTOR_HELPER float laneSum(const Float8& v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

}  // namespace zx4::render::simd
