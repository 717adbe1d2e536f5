// The track table and its render slots. Each track listens to at most one
// hardware input, named by an input label stored with the track, so a
// restart finds the same input again as long as the label still exists and
// the device has that input.

#include "engine/track_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/logging/log.hpp"
#include "render/decibel_gain.hpp"
#include "render/render_settings.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {

namespace {

// Stands for a track without a usable input; channel indices start at 0, so it collides with none.
constexpr std::int16_t kNoInput = -1;

}  // namespace

TrackTable::TrackTable(render::RenderStateWrapper& renderState, std::shared_ptr<HWLabelStore> hwLabels)
    : renderState_(renderState), hwLabels_(std::move(hwLabels)) {}

void TrackTable::add(const Track& track, const GateTimes& times) {
  tracks_[track.id] = track;
  gateTimes_[track.id] = times;
}

// Clears each map keyed by the id, so a track added later under the same number does not inherit
// an old error, shown state or missing-input mark.
void TrackTable::erase(std::uint16_t id) {
  tracks_.erase(id);
  gateTimes_.erase(id);
  shownFromProcessEnd_.erase(id);
  recordingErrors_.erase(id);
  inputsMissing_.erase(id);
}

std::optional<Track> TrackTable::get(std::uint16_t id) const {
  const auto found = tracks_.find(id);
  if (found == tracks_.end()) return std::nullopt;
  // A copy, so the reported state, error and missing mark are laid over it while the stored track
  // keeps its own fields.
  Track track = found->second;
  track.trackState = reportedStateOf(id);
  if (const auto error = recordingErrors_.find(id); error != recordingErrors_.end()) {
    track.recordingError = error->second.sentence;
  }
  track.hwInputMissing = inputsMissing_.contains(id);
  return track;
}

const TrackTable::GateTimes* TrackTable::findGateTimes(std::uint16_t id) const {
  const auto times = gateTimes_.find(id);
  return times == gateTimes_.end() ? nullptr : &times->second;
}

std::uint32_t TrackTable::renderStateOf(std::uint16_t id) const {
  const auto slot = TrackSlot::fromTrackId(id);
  if (!slot) return TrackRecordingState::idle;
  return render::Track_getState(renderState_.state(), slot->index());
}

std::optional<RecordingFault> TrackTable::faultOf(std::uint16_t id) const {
  const auto error = recordingErrors_.find(id);
  if (error == recordingErrors_.end()) return std::nullopt;
  return error->second.fault;
}

// A state set by showFromProcessEnd wins over everything else. Otherwise the slot's state counts,
// with armed put in place of a recording state when the fault means no audio reaches a take.
// takeBroken is not such a fault: that track goes on showing its recording state.
std::uint32_t TrackTable::reportedStateOf(std::uint16_t id) const {
  if (const auto shown = shownFromProcessEnd_.find(id); shown != shownFromProcessEnd_.end()) return shown->second;
  const std::uint32_t state = renderStateOf(id);
  if (!TrackRecordingState::isRecording(state)) return state;
  // Without an error this is an empty optional, which equals none of the faults, so the slot's
  // state stands.
  const auto fault = faultOf(id);
  const bool noAudio = fault == RecordingFault::startFailed || fault == RecordingFault::deviceLost ||
                       fault == RecordingFault::engineStopped;
  return noAudio ? TrackRecordingState::armed : state;
}

// Makes the same substitution as reportedStateOf but leaves out the state set for the process's
// end, so a start by hand goes by the take and not by what clients are shown.
std::uint32_t TrackTable::takeStateOf(std::uint16_t id) const {
  const std::uint32_t state = renderStateOf(id);
  if (!TrackRecordingState::isRecording(state)) return state;
  const auto fault = faultOf(id);
  const bool noTake = fault == RecordingFault::startFailed || fault == RecordingFault::deviceLost ||
                      fault == RecordingFault::engineStopped;
  return noTake ? TrackRecordingState::armed : state;
}

TrackStateStats TrackTable::stateStats() const {
  TrackStateStats stats;
  for (const auto& [id, track] : tracks_) {
    const std::uint32_t shown = reportedStateOf(id);
    switch (shown) {
      case TrackRecordingState::idle: ++stats.idle; break;
      case TrackRecordingState::armed: ++stats.armed; break;
      case TrackRecordingState::recording:
      case TrackRecordingState::manualRecording: ++stats.recording; break;
      default: break;
    }
    const auto fault = faultOf(id);
    // A recording slot with deviceLost shows armed and adds one to armed and one to
    // waitingForEngine. With startFailed it also shows armed, but it is not waiting for the engine
    // and adds to armed alone.
    if (shown != renderStateOf(id) &&
        (fault == RecordingFault::deviceLost || fault == RecordingFault::engineStopped)) {
      ++stats.waitingForEngine;
    }
  }
  return stats;
}

bool TrackTable::setRecordingError(std::uint16_t id, std::optional<std::string> error, RecordingFault fault) {
  if (!error) return recordingErrors_.erase(id) > 0;
  if (!tracks_.contains(id)) return false;
  // Read before the new fault is stored, because the fault itself helps decide the reported state.
  const std::uint32_t shownBefore = reportedStateOf(id);
  // The sentence is copied, not moved, since the comparisons below still need it when an entry
  // already exists.
  const auto [at, inserted] = recordingErrors_.try_emplace(id, RecordingError{*error, fault});
  if (inserted) return true;
  if (at->second.sentence == *error && at->second.fault == fault) return false;
  const bool sentenceChanged = at->second.sentence != *error;
  at->second = RecordingError{std::move(*error), fault};
  // A new fault under the same sentence counts only if the shown state moves. On a recording slot,
  // takeBroken to deviceLost turns recording into armed and gives true; startFailed to deviceLost
  // is armed both times and gives false.
  return sentenceChanged || reportedStateOf(id) != shownBefore;
}

std::vector<std::uint16_t> TrackTable::clearRecordingErrors(RecordingFault fault) {
  std::vector<std::uint16_t> cleared;
  for (auto at = recordingErrors_.begin(); at != recordingErrors_.end();) {
    if (at->second.fault != fault) {
      ++at;
      continue;
    }
    cleared.push_back(at->first);
    // erase hands back the next entry; the erased iterator could no longer be advanced.
    at = recordingErrors_.erase(at);
  }
  return cleared;
}

// The table keeps decibels and the slot takes linear factors. Gate times are passed as none here
// and go through applyGateTimes.
void TrackTable::writeSlot(const Track& track, std::optional<std::uint32_t> state) {
  renderState_.setTrackSettings(track.id, linearFromDecibels(track.threshold),
                                linearFromDecibels(track.inputGain), state, std::nullopt,
                                std::nullopt);
}

void TrackTable::applyGateTimes(std::uint16_t id) {
  const auto times = gateTimes_.find(id);
  if (times == gateTimes_.end() || !TrackSlot::fromTrackId(id)) return;
  renderState_.setTrackSettings(id, std::nullopt, std::nullopt, std::nullopt,
                                times->second.attackMs, times->second.releaseMs);
}

void TrackTable::applyAllGateTimes() {
  for (const auto& [id, track] : tracks_) applyGateTimes(id);
}

// Any check that fails gives kNoInput: no label, a label that is gone or not an input, an index
// above 32767, or a channel the device lacks. The track keeps its label throughout, so it can name
// an input again later.
std::int16_t TrackTable::hwInputIndexOf(const Track& track) const {
  if (!track.hwInputLabelId) return kNoInput;
  const auto label = hwLabels_->get(*track.hwInputLabelId);
  if (!label || label->hwType != HWType::input) return kNoInput;
  // A channel the slot's 16-bit index cannot name is no input rather than
  // some other channel.
  if (label->hwIndex > std::numeric_limits<std::int16_t>::max()) {
    Log::audio().warning("Hardware input label beyond the addressable channels",
                         {{"trackId", track.id}, {"hwIndex", label->hwIndex}});
    return kNoInput;
  }
  if (!onDevice(label->hwIndex)) return kNoInput;
  return static_cast<std::int16_t>(label->hwIndex);
}

// The device the engine runs, or ran last, has that input. Before any run
// (no channels at all) nothing tells which inputs there are, and every
// label is taken at its word until a start says otherwise.
bool TrackTable::onDevice(std::uint16_t hwIndex) const {
  const render::StreamFormat format = render::RenderState_streamFormat(renderState_.state());
  if (format.inputChannelCount == 0 && format.outputChannelCount == 0) return true;
  // With 8 input channels, indices 0 to 7 pass and 8 does not. A device with outputs only has a
  // count of 0, so no index passes.
  return hwIndex < format.inputChannelCount;
}

std::vector<std::uint16_t> TrackTable::writeHwInputIndices() {
  std::vector<std::uint16_t> changed;
  for (const auto& [id, track] : tracks_) {
    if (writeHwInputIndex(id)) changed.push_back(id);
  }
  return changed;
}

// Writes the slot on each call for a known track that has one, but returns true only when the
// missing mark flips, so repeating the call reports nothing new.
bool TrackTable::writeHwInputIndex(std::uint16_t id) {
  const auto found = tracks_.find(id);
  if (found == tracks_.end()) return false;
  const std::int16_t index = hwInputIndexOf(found->second);
  if (const auto slot = TrackSlot::fromTrackId(id)) {
    render::Track_setInputIndex(renderState_.state(), slot->index(), index);
  }
  // A track without a label is not missing anything; the mark is for a label that leads to no
  // input.
  const bool missing = found->second.hwInputLabelId && index == kNoInput;
  if (missing == inputsMissing_.contains(id)) return false;
  if (missing) {
    inputsMissing_.insert(id);
  } else {
    inputsMissing_.erase(id);
  }
  return true;
}

void TrackTable::dropMissingHwInputLabels() {
  for (auto& [id, track] : tracks_) {
    if (!track.hwInputLabelId) continue;
    const auto label = hwLabels_->get(*track.hwInputLabelId);
    // Judged by the label store alone: a label whose channel the present device lacks is kept.
    if (label && label->hwType == HWType::input) continue;
    Log::audio().warning("Stored hardware input label no longer exists; track left without input",
                         {{"trackId", id}, {"hwInputLabelId", track.hwInputLabelId->text()}});
    track.hwInputLabelId.reset();
  }
}

std::pair<int, int> TrackTable::assignHwInputsOneToOne() {
  std::vector<HWLabel> inputs = hwLabels_->allInputs();
  // Stable, so labels that share a channel index keep the order the store gave them.
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const HWLabel& a, const HWLabel& b) { return a.hwIndex < b.hwIndex; });
  int assigned = 0;
  int cleared = 0;
  std::size_t position = 0;
  // With tracks 1, 2 and 5 and two inputs, 1 and 2 take them in channel order and 5 loses its
  // label, giving 2 assigned and 1 cleared. Had 5 held no label, cleared would be 0. Only the
  // labels change here; the slots follow with writeHwInputIndices.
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
  return {assigned, cleared};
}

}  // namespace zx4
