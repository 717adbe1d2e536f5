// Each track listens to at most one hardware input, named by an input label;
// the render core needs the label's channel index instead (-1: no input).
// The label is stored with the track, so a restart finds the same input
// again as long as the label still exists.

#include <algorithm>
#include <limits>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {

namespace {

constexpr std::int16_t kNoInput = -1;

void writeInputIndex(render::RenderState* state, std::uint16_t id, std::int16_t index) {
  const auto slot = TrackSlot::fromTrackId(id);
  if (!slot) return;
  render::Track_setInputIndex(state, slot->index(), index);
}

}  // namespace

AudioEngine::Awaitable<std::int16_t> AudioEngine::resolveHwInputIndex(Track track) {
  if (!track.hwInputLabelId) co_return kNoInput;
  const auto label = hwLabelStore_->get(*track.hwInputLabelId);
  if (!label || label->hwType != HWType::input) co_return kNoInput;
  // A channel the slot's 16-bit index cannot name is no input rather than
  // some other channel.
  if (label->hwIndex > std::numeric_limits<std::int16_t>::max()) {
    Log::audio().warning("Hardware input label beyond the addressable channels",
                         {{"trackId", track.id}, {"hwIndex", label->hwIndex}});
    co_return kNoInput;
  }
  co_return static_cast<std::int16_t>(label->hwIndex);
}

AudioEngine::Awaitable<void> AudioEngine::syncTrackHwInputIndices() {
  Log::audio().info("[syncHwInputs] enter", {{"trackCount", tracks_.size()}});
  // The table as it stood when the sync began: a track created meanwhile
  // keeps the index its new slot starts with.
  std::vector<Track> snapshot;
  for (const auto& [id, track] : tracks_) snapshot.push_back(track);
  for (const auto& track : snapshot) {
    const std::int16_t index = co_await resolveHwInputIndex(track);
    writeInputIndex(renderState_.state(), track.id, index);
  }
  Log::audio().info("[syncHwInputs] exit");
}

AudioEngine::Awaitable<void> AudioEngine::restoreHwInputAssignments() {
  for (auto& [id, track] : tracks_) {
    if (!track.hwInputLabelId) continue;
    const auto label = hwLabelStore_->get(*track.hwInputLabelId);
    if (label && label->hwType == HWType::input) continue;
    // Cleared in memory only: the next save of the tracks writes it, and a
    // boot never rewrites the file on its own.
    Log::audio().warning("Stored hardware input label no longer exists; track left without input",
                         {{"trackId", id}, {"hwInputLabelId", track.hwInputLabelId->text()}});
    track.hwInputLabelId.reset();
  }
  co_await syncTrackHwInputIndices();
}

AudioEngine::Awaitable<std::pair<int, int>> AudioEngine::assignHwInputsOneToOne() {
  std::vector<HWLabel> inputs = hwLabelStore_->allInputs();
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const HWLabel& a, const HWLabel& b) { return a.hwIndex < b.hwIndex; });
  int assigned = 0;
  int cleared = 0;
  std::size_t position = 0;
  for (auto& [id, track] : tracks_) {  // ascending ids
    if (position < inputs.size()) {
      track.hwInputLabelId = inputs[position].id;
      ++assigned;
    } else {
      if (track.hwInputLabelId) ++cleared;
      track.hwInputLabelId.reset();
    }
    ++position;
  }
  co_await syncTrackHwInputIndices();
  co_await saveTracksToSettings();
  Log::audio().info("HW input routing 1:1 applied", {{"assigned", assigned}, {"cleared", cleared}});
  co_return std::pair{assigned, cleared};
}

}  // namespace zx4
