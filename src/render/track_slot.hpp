#pragma once
// The one binding between a track's id and its render slot. Clients, the
// stores and the buses name a track by its id (1-256); the render core indexes
// its table by slot (0-255). Every crossing between the two goes through here,
// so an id outside the table never reaches the render core as a wrapped index.

#include <cstdint>
#include <optional>

#include "render/render_limits.hpp"

namespace zx4 {

class TrackSlot {
 public:
  // None for an id that has no slot (0, or past the table).
  static constexpr std::optional<TrackSlot> fromTrackId(std::uint32_t trackId) {
    if (trackId < 1 || trackId > render::kMaxTracks) return std::nullopt;
    return TrackSlot(trackId - 1);
  }

  // None for an index past the table (e.g. the render core's -1 refusal).
  static constexpr std::optional<TrackSlot> fromIndex(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(render::kMaxTracks)) return std::nullopt;
    return TrackSlot(static_cast<std::uint32_t>(index));
  }

  constexpr std::uint32_t index() const { return index_; }
  constexpr std::uint16_t trackId() const { return static_cast<std::uint16_t>(index_ + 1); }

  friend constexpr bool operator==(TrackSlot, TrackSlot) = default;

 private:
  constexpr explicit TrackSlot(std::uint32_t index) : index_(index) {}

  std::uint32_t index_;
};

}  // namespace zx4
