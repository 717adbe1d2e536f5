#pragma once
// Where a gate event happened in a track's ring and which opening it
// belongs to, in one word, so that the audio thread publishes the two
// together and the heartbeat takes them together: an opening's mark holds
// where its attack began and its own number; a close's mark holds where its
// take ends and the number of the opening it closes. Openings are numbered
// by the audio thread, one after the other, round a 16-bit count that
// skips kNoOpening; the heartbeat compares numbers only a few apart.
// Positions take the low 48 bits (about 46 years of samples at 192 kHz).

#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

struct GateMark {
  std::uint64_t position = kNoRingPosition;
  std::uint16_t opening = kNoOpening;

  static constexpr std::uint64_t kPositionBits = (std::uint64_t{1} << 48) - 1;

  static std::uint64_t pack(std::uint64_t position, std::uint16_t opening) {
    return (std::uint64_t{opening} << 48) | (position == kNoRingPosition ? kPositionBits : position & kPositionBits);
  }
  static GateMark unpack(std::uint64_t word) {
    const std::uint64_t position = word & kPositionBits;
    return {position == kPositionBits ? kNoRingPosition : position, static_cast<std::uint16_t>(word >> 48)};
  }
};

// The opening number after `number`.
inline std::uint16_t nextOpening(std::uint16_t number) {
  const auto next = static_cast<std::uint16_t>(number + 1);
  return next == kNoOpening ? 0 : next;
}

// Whether opening `a` came after opening `b` (both known, few apart).
inline bool openedAfter(std::uint16_t a, std::uint16_t b) {
  const int distance = (a - b + 0x10000) % 0x10000;
  return distance != 0 && distance < 0x8000;
}

}  // namespace zx4::render
