#pragma once
// What the control side may read of the render-state block: loads only.
//
// The audio thread keeps writing these fields while they are read, so one
// reading may mix two callbacks (harmless for a report). Nothing here can
// store into the block: clearing counters is the engine's operation
// (RenderState_resetPerformanceCounters, RenderState_resetDiagnosticCounters).

#include <cstdint>
#include <optional>

#include "render/render_state.hpp"

namespace zx4::render {

// A track slot's meters, linear.
struct TrackMeterReading {
  float peak = 0.0f;
  float rms = 0.0f;
};

class RenderStateView {
 public:
  explicit RenderStateView(const RenderState& state) : state_(&state) {}

  float cpuUsagePercent() const { return state_->cpuUsagePercent.load(std::memory_order_relaxed); }
  std::uint64_t lastCallbackDurationNs() const { return load(state_->lastCallbackDurationNs); }
  std::uint64_t maxCallbackDurationNs() const { return load(state_->maxCallbackDurationNs); }
  std::uint32_t budgetOverrunCount() const { return load(state_->budgetOverrunCount); }
  std::uint64_t maxCallbackJitterNs() const { return load(state_->maxCallbackJitterNs); }
  std::uint32_t sampleTimeGapCount() const { return load(state_->sampleTimeGapCount); }
  std::uint32_t xrunCount() const { return load(state_->xrunCount); }
  std::uint32_t audioUnitRenderErrorCount() const { return load(state_->audioUnitRenderErrorCount); }
  std::int32_t lastAudioUnitRenderError() const { return load(state_->lastAudioUnitRenderError); }
  std::uint64_t memoryUsedBytes() const { return load(state_->memoryUsedBytes); }
  std::uint64_t memoryPeakBytes() const { return load(state_->memoryPeakBytes); }

  std::uint16_t activeTrackCount() const { return load(state_->activeTrackCount); }

  // None for a slot out of range or not active.
  std::optional<TrackMeterReading> trackMeters(std::uint32_t slot) const {
    if (slot >= kMaxTracks || !state_->tracks[slot].active.load(std::memory_order_acquire)) return std::nullopt;
    const TrackSlotState& track = state_->tracks[slot];
    return TrackMeterReading{load(track.peak), load(track.rms)};
  }

 private:
  template <typename T>
  static T load(const std::atomic<T>& field) {
    return field.load(std::memory_order_relaxed);
  }

  const RenderState* state_;
};

}  // namespace zx4::render
