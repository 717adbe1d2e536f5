// What the coordinator reports and what it pushes to recorders that already
// exist: statistics, the per-track queries, new split sizes, a new fsync
// interval and the live toggle of a secondary copy.

#include "common/logging/log.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_log_texts.hpp"

namespace zx4 {
// Holds the coordinator's lock for the whole walk and takes each copy's slot lock beneath it,
// which keeps the order of coordinator before recorder. The recorders go on writing meanwhile, so
// the totals are read one after another and do not belong to one instant.
RecordingStats RecordingCoordinator::getStats() const {
  std::lock_guard guard(lock_);
  RecordingStats stats;
  // Released registrations count here too: with three tracks registered and one released this is
  // 3, while the loop below reads only two recorders.
  stats.activeRecorders = static_cast<int>(recorders_.size());
  for (const auto& [trackId, info] : recorders_) {
    if (!info.recorder) continue;  // released: nothing of a take is left
    const auto& recorder = *info.recorder;
    if (recorder.isRecording()) ++stats.recordingRecorders;
    stats.totalSamplesWritten += recorder.primary().takeSamples();
    stats.totalOverruns += recorder.primary().overrunCount() + recorder.secondary().overrunCount();
  }
  return stats;
}

bool RecordingCoordinator::hasRecorder(std::uint16_t trackId) const {
  std::lock_guard guard(lock_);
  return recorders_.contains(trackId);
}

std::shared_ptr<TrackRecorder> RecordingCoordinator::recorder(std::uint16_t trackId) const {
  return find(trackId);
}

RecordingState RecordingCoordinator::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::optional<std::uint64_t> RecordingCoordinator::primarySplitSizeMB() const {
  std::lock_guard guard(lock_);
  return primarySplitSizeMB_;
}

std::optional<std::uint64_t> RecordingCoordinator::secondarySplitSizeMB() const {
  std::lock_guard guard(lock_);
  return secondarySplitSizeMB_;
}

double RecordingCoordinator::fsyncIntervalSeconds() const {
  std::lock_guard guard(lock_);
  return fsyncIntervalSeconds_;
}

// The sizes are stored before the snapshot is taken. The other way round, a recorder added between
// the two steps would miss the push and could have been made with the old sizes.
void RecordingCoordinator::applyNewSplitSizes(std::optional<std::uint64_t> primaryMB,
                                              std::optional<std::uint64_t> secondaryMB) {
  {
    std::lock_guard guard(lock_);
    primarySplitSizeMB_ = primaryMB;
    secondarySplitSizeMB_ = secondaryMB;
  }
  // The snapshot's shared pointers keep each recorder alive if it leaves the map meanwhile, and
  // the pushes run without the coordinator's lock. It holds made recorders only, so the loop needs
  // no null check.
  const Recorders recorders = snapshot();
  for (const auto& [trackId, info] : recorders) info.recorder->updateSplitSizes(primaryMB, secondaryMB);
  Log::audio().info("Split sizes pushed to active recorders",
                    {{"activeRecorders", recorders.size()},
                     {"primaryMB", sizeText(primaryMB)},
                     {"secondaryMB", sizeText(secondaryMB)}});
}

void RecordingCoordinator::applyNewFsyncInterval(double seconds) {
  const double clamped = clampedFsyncSeconds(seconds);
  {
    std::lock_guard guard(lock_);
    fsyncIntervalSeconds_ = clamped;
  }
  const Recorders recorders = snapshot();
  for (const auto& [trackId, info] : recorders) {
    // Each recorder counts its interval in samples at its own rate, so one setting gives different
    // counts: 5 s is 240000 samples at 48000 Hz and 480000 at 96000 Hz.
    const auto samples = static_cast<std::uint64_t>(clamped * info.recorder->config().sampleRate);
    info.recorder->setFsyncIntervalSamples(samples);
  }
  Log::audio().info("Fsync interval pushed to active recorders",
                    {{"activeRecorders", recorders.size()}, {"fsyncIntervalSec", clamped}});
}

boost::asio::awaitable<SecondaryToggleResult> RecordingCoordinator::setSecondaryEnabled(std::uint16_t trackId,
                                                                                        bool enabled) {
  // This local pointer lives in the coroutine's frame and keeps the recorder alive across the
  // await, even if the track is removed before the toggle finishes.
  const auto recorder = find(trackId);
  if (!recorder) {
    Log::audio().debug("setSecondaryEnabled no recorder for track",
                       {{"trackId", trackId}, {"enabled", enabled}});
    co_return SecondaryToggleResult{};
  }
  co_return co_await recorder->setSecondaryEnabled(enabled);
}

}  // namespace zx4
