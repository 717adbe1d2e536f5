#pragma once
// Four-, eight- and sixteen-float vectors for the audio thread's inner loops:
// each kernel uses the width of its instruction set's registers (four on the
// baseline's SSE or NEON, eight in the AVX2 kernels, sixteen in the AVX-512
// kernels; vector_path.hpp), so the loops vectorise without fast-math: every
// lane does exactly the arithmetic a scalar loop would, in the same order
// (no fused multiply-add), and comparisons keep their meaning for
// not-a-number values.
//
// Kernels built for different instruction sets disagree on how a vector is
// passed by value (in a register, or in memory), so no vector crosses a call
// by value: the helpers below take vectors by reference, hand results back
// through a reference, and are always inlined into the kernel that calls
// them. The kernels are therefore correct at every optimisation level.

#include <cstdint>
#include <cstring>

namespace zx4::render::simd {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Float16 = float __attribute__((vector_size(64)));
using Int16 = std::int32_t __attribute__((vector_size(64)));

inline constexpr std::uint32_t kWidth = 8;

// Lanes of a float vector type and the integer vector of the same shape.
template <typename V>
struct Lanes;
template <>
struct Lanes<Float4> {
  using Int = Int4;
  static constexpr std::uint32_t count = 4;
};
template <>
struct Lanes<Float8> {
  using Int = Int8;
  static constexpr std::uint32_t count = 8;
};
template <>
struct Lanes<Float16> {
  using Int = Int16;
  static constexpr std::uint32_t count = 16;
};

// Marks a kernel to be compiled twice on x86-64: for the baseline and for
// AVX2 (without FMA, which would round differently), chosen at load time.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZX4_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZX4_VECTOR_KERNEL
#endif

// Mark the AVX2 and AVX-512 builds of a kernel that vector_path.hpp selects.
// Contraction into fused multiply-adds stays off for the whole render
// library, so enabling the wider sets changes no rounding.
#if defined(__x86_64__)
#define ZX4_FOR_AVX2 __attribute__((target("avx2")))
#define ZX4_FOR_AVX512 __attribute__((target("avx512f")))
#else
#define ZX4_FOR_AVX2
#define ZX4_FOR_AVX512
#endif

// Marks a helper that kernels call with vectors.
#define ZX4_VECTOR_HELPER [[gnu::always_inline]] inline

// The lanes from `p` on, which need not be aligned, into `v`.
template <typename V>
ZX4_VECTOR_HELPER void load(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename V>
ZX4_VECTOR_HELPER void store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Each lane of `running` becomes the candidate's where that is larger: a
// not-a-number candidate never wins, as in the scalar
// `running = candidate > running ? candidate : running`.
template <typename V>
ZX4_VECTOR_HELPER void keepLarger(V& running, const V& candidate) {
  running = candidate > running ? candidate : running;
}

// keepLarger with the candidate's magnitude (its sign bits cleared).
template <typename V>
ZX4_VECTOR_HELPER void keepLargerMagnitude(V& running, const V& candidate) {
  using Int = typename Lanes<V>::Int;
  const Int signless = reinterpret_cast<Int>(candidate) & 0x7fffffff;
  keepLarger(running, reinterpret_cast<V>(signless));
}

// The low and high eight lanes of a sixteen-lane vector.
ZX4_VECTOR_HELPER void split(const Float16& v, Float8& low, Float8& high) {
  low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
  high = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The largest lane, halving the vector at each step. Callers keep
// not-a-number values out of the lanes (keepLarger never takes one), and the
// largest of ordinary values is the same whatever order they are compared
// in, so the halving finds what a lane-by-lane walk would.
ZX4_VECTOR_HELPER float largestLane(const Float4& v) {
  Float4 m = v;
  keepLarger(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
  keepLarger(m, __builtin_shufflevector(m, m, 1, 0, 3, 2));
  return m[0];
}

ZX4_VECTOR_HELPER float largestLane(const Float8& v) {
  Float4 m = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  keepLarger(m, __builtin_shufflevector(v, v, 4, 5, 6, 7));
  return largestLane(m);
}

ZX4_VECTOR_HELPER float largestLane(const Float16& v) {
  Float8 low, high;
  split(v, low, high);
  keepLarger(low, high);
  return largestLane(low);
}

}  // namespace zx4::render::simd
