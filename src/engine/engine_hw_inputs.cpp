// The engine's hardware-input operations over the track table, which keeps
// each track's input label and writes the label's channel index into the
// track's render slot. A label that no longer names an input (deleted,
// dropped by a detection, or naming a channel the device does not have)
// stays with the track, which then hears silence: the track says so
// (hwInputMissing), in the log and to the clients, and hears the input
// again once the label names one. Every start judges the labels again on
// the device it runs.

#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

AudioEngine::Awaitable<std::int16_t> AudioEngine::resolveHwInputIndex(Track track) {
  co_return trackTable_.hwInputIndexOf(track);
}

AudioEngine::Awaitable<void> AudioEngine::syncTrackHwInputIndices() {
  Log::audio().info("[syncHwInputs] enter", {{"trackCount", trackTable_.tracks().size()}});
  const std::vector<std::uint16_t> changed = trackTable_.writeHwInputIndices();
  Log::audio().info("[syncHwInputs] exit");
  for (const auto id : changed) {
    logHwInputCondition(id);
    co_await trackConditions_.announce(id);
  }
}

void AudioEngine::logHwInputCondition(std::uint16_t id) const {
  const auto track = trackTable_.get(id);
  if (!track || !track->hwInputLabelId) return;
  const LogMetadata metadata{{"trackId", id}, {"hwInputLabelId", track->hwInputLabelId->text()}};
  if (track->hwInputMissing) {
    Log::audio().warning("Track input label names no input; the track hears silence", metadata);
  } else {
    Log::audio().info("Track input label names an input again", metadata);
  }
}

AudioEngine::Awaitable<void> AudioEngine::restoreHwInputAssignments() {
  // A boot never rewrites the tracks file on its own: a dropped label is
  // written by the next save of the tracks.
  trackTable_.dropMissingHwInputLabels();
  co_await syncTrackHwInputIndices();
}

AudioEngine::Awaitable<std::pair<int, int>> AudioEngine::assignHwInputsOneToOne() {
  const auto [assigned, cleared] = trackTable_.assignHwInputsOneToOne();
  co_await syncTrackHwInputIndices();
  co_await saveTracksToSettings();
  Log::audio().info("HW input routing 1:1 applied", {{"assigned", assigned}, {"cleared", cleared}});
  co_return std::pair{assigned, cleared};
}

}  // namespace zx4
