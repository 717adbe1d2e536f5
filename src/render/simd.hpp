#pragma once
// Eight-float vectors for the audio thread's inner loops. The compiler's
// vector extension maps them onto pairs of SSE or NEON registers, or onto one
// AVX register in the kernels cloned for AVX2 (chosen once, at load time), so
// the loops vectorise without fast-math: every lane does exactly the
// arithmetic a scalar loop would, in the same order (no fused multiply-add),
// and comparisons keep their meaning for not-a-number values.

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

inline Float8 load(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

inline Float8 splat(float x) { return Float8{x, x, x, x, x, x, x, x}; }

inline Float8 abs(Float8 v) {
  constexpr std::int32_t m = 0x7fffffff;
  return reinterpret_cast<Float8>(reinterpret_cast<Int8>(v) & Int8{m, m, m, m, m, m, m, m});
}

// `candidate` where it is larger, else `current`: a not-a-number candidate
// never wins, as in the scalar `candidate > current ? candidate : current`.
inline Float8 larger(Float8 candidate, Float8 current) {
  return candidate > current ? candidate : current;
}

inline float largestLane(Float8 v) {
  float m = v[0];
  for (std::uint32_t i = 1; i < kWidth; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

inline float laneSum(Float8 v) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

}  // namespace zx4::render::simd
