// The engine's hardware-input operations over the track table, which keeps
// each track's input label and writes the label's channel index into the
// track's render slot.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

AudioEngine::Awaitable<std::int16_t> AudioEngine::resolveHwInputIndex(Track track) {
  co_return trackTable_.hwInputIndexOf(track);
}

AudioEngine::Awaitable<void> AudioEngine::syncTrackHwInputIndices() {
  Log::audio().info("[syncHwInputs] enter", {{"trackCount", trackTable_.tracks().size()}});
  trackTable_.writeHwInputIndices();
  Log::audio().info("[syncHwInputs] exit");
  co_return;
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
