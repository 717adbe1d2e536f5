#pragma once
// The set of live slots of one kind (tracks or buses), so the audio thread
// walks only those rather than testing all 256 flags every callback. The
// engine adds a slot after raising the slot's own `active` flag and removes
// it after lowering it; the audio thread still checks that flag, so a slot
// it meets in the set while the flag is down is passed over. Slots are
// visited in ascending order, the order of a plain walk over the array.

#include <atomic>
#include <bit>
#include <cstdint>

namespace zx4::render {

inline constexpr std::uint32_t kSlotMaskWords = 4;  // 256 slots

struct SlotMask {
  std::atomic<std::uint64_t> words[kSlotMaskWords] = {};
};

inline void SlotMask_set(SlotMask& mask, std::uint32_t slot, bool live) {
  if (slot >= 64 * kSlotMaskWords) return;
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  std::atomic<std::uint64_t>& word = mask.words[slot / 64];
  if (live) {
    word.fetch_or(bit, std::memory_order_release);
  } else {
    word.fetch_and(~bit, std::memory_order_release);
  }
}

inline void SlotMask_clear(SlotMask& mask) {
  for (auto& word : mask.words) word.store(0, std::memory_order_release);
}

// Calls `visit(slot)` for each slot in the set, lowest first.
template <typename Visit>
inline void SlotMask_forEach(const SlotMask& mask, Visit&& visit) {
  for (std::uint32_t w = 0; w < kSlotMaskWords; ++w) {
    std::uint64_t bits = mask.words[w].load(std::memory_order_acquire);
    while (bits != 0) {
      visit(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
}

// A plain set of slots that one thread builds and reads within one callback,
// such as the tracks the callback has fed.
struct SlotSet {
  std::uint64_t words[kSlotMaskWords] = {};
};

inline void SlotSet_add(SlotSet& set, std::uint32_t slot) {
  if (slot >= 64 * kSlotMaskWords) return;
  set.words[slot / 64] |= std::uint64_t{1} << (slot % 64);
}

inline bool SlotSet_contains(const SlotSet& set, std::uint32_t slot) {
  if (slot >= 64 * kSlotMaskWords) return false;
  return (set.words[slot / 64] >> (slot % 64) & 1) != 0;
}

}  // namespace zx4::render
