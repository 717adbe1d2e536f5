#pragma once
// Per-client meter ballistics: each levels connection gets its own PPM and
// peak hold over the track peaks of the snapshots it sends, so a client that
// joins late or sends slowly never disturbs another. Used by one sender task.

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "engine/status/metering_snapshot.hpp"

namespace zx4 {

struct MeteringConfig {
  double ppmAttackTime = 0.01;     // s
  double ppmReleaseRate = 11.8;    // dB/s
  double peakHoldTime = 2.0;       // s
  double peakHoldDecayRate = 15.0; // dB/s

  bool operator==(const MeteringConfig&) const = default;
};

struct TrackMeteringState {
  float ppmDB = 0;
  float peakHoldDB = 0;
  float peakHoldTimer = 0;  // s
  double lastUpdateTime = 0;  // s
};

class MeteringProcessor {
 public:
  using TimeProvider = std::function<double()>;

  MeteringProcessor();  // the monotonic clock
  explicit MeteringProcessor(TimeProvider timeProvider);
  explicit MeteringProcessor(MeteringConfig config);  // the monotonic clock

  // Sets `ppmDB` and `peakHoldDB` of one track from its `peakDB`.
  void update(TrackMetering& track);
  // Every track of a snapshot.
  void update(MeteringSnapshot& snapshot);

  const MeteringConfig& config() const { return config_; }
  const std::unordered_map<std::uint16_t, TrackMeteringState>& trackStates() const {
    return trackStates_;
  }

 private:
  MeteringConfig config_;
  std::unordered_map<std::uint16_t, TrackMeteringState> trackStates_;
  TimeProvider timeProvider_;
};

}  // namespace zx4
