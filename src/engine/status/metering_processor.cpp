/*
 * Runs the PPM and peak hold ballistics of each track over successive snapshots. Each update looks
 * up the track's previous state by its id, works out the time passed since then, moves both meters
 * towards the new peak, and stores the result both in the state map and in the track. The meters
 * depend on earlier calls, so one processor has to see the snapshots of one client in order.
 */
#include "engine/status/metering_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/health/monotonic_clock.hpp"

namespace zx4 {
namespace {

constexpr double kFloor = -100.0;                 // dB; the meter's bottom
constexpr double kDefaultStep = 1.0f / 30.0f;     // s; one levels frame
constexpr float kSilence = -std::numeric_limits<float>::infinity();

}  // namespace

// The monotonic clock rather than the wall clock: a clock step backwards
// would give a negative time step and throw the ballistics off.
MeteringProcessor::MeteringProcessor() : MeteringProcessor(&MonotonicClock::seconds) {}

MeteringProcessor::MeteringProcessor(TimeProvider timeProvider)
    : timeProvider_(std::move(timeProvider)) {}

MeteringProcessor::MeteringProcessor(MeteringConfig config) : MeteringProcessor() { config_ = config; }

void MeteringProcessor::update(TrackMetering& track) {
  const double t = timeProvider_();
  TrackMeteringState state{kSilence, kSilence, 0, 0};
  double dt = kDefaultStep;
  if (const auto found = trackStates_.find(track.trackId); found != trackStates_.end()) {
    state = found->second;
    // A stored time of 0 counts as no earlier update, so the step stays at one levels frame.
    if (state.lastUpdateTime != 0) dt = t - state.lastUpdateTime;
  }
  const double p = std::isfinite(track.peakDB) ? track.peakDB : kFloor;
  // The exponential ties the rise to elapsed time and not to the number of calls. With the default
  // 0.01 s and a step of 1/30 s it is about 0.96 of the way to the peak.
  const double attack = 1 - std::exp(-dt / config_.ppmAttackTime);

  double ppm = state.ppmDB;
  if (std::isfinite(ppm)) {
    // Rises by the attack share but falls at a constant rate, about 0.39 dB per 1/30 s by default,
    // and never below the current peak.
    ppm = ppm < p ? ppm + (p - ppm) * attack : std::max(ppm - config_.ppmReleaseRate * dt, p);
  } else if (p > kFloor) {
    ppm = (p - kFloor) * attack + kFloor;
  } else {
    ppm = std::max(p, kFloor - config_.ppmReleaseRate * dt);
  }

  const double held = std::isfinite(state.peakHoldDB) ? state.peakHoldDB : kFloor;
  double hold = held;
  double timer = state.peakHoldTimer;
  // Only a higher peak restarts the hold time; an equal one lets it run on.
  if (p > held) {
    hold = p;
    timer = config_.peakHoldTime;
  } else if (timer > 0) {
    // The step that brings the timer to 0 still holds the value; the decay starts with the next
    // one.
    timer = std::max(timer - dt, 0.0);
  } else {
    hold = std::max(held - config_.peakHoldDecayRate * dt, p);
    timer = 0;
  }

  trackStates_[track.trackId] = {static_cast<float>(ppm), static_cast<float>(hold),
                                 static_cast<float>(timer), t};
  track.ppmDB = static_cast<float>(ppm);
  track.peakHoldDB = static_cast<float>(hold);
}

void MeteringProcessor::update(MeteringSnapshot& snapshot) {
  for (TrackMetering& track : snapshot.tracks) update(track);
}

}  // namespace zx4
