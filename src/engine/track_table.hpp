#pragma once
// The engine's track table: the stored tracks by id, the gate times each
// track's render slot is given again at every start, and what the render
// slots hold of the tracks (recording state, levels, gate times and the
// hardware input index). A track is bound for its whole life to one render
// slot (TrackSlot).
//
// One part of the engine, on the control strand like the rest of it. It
// holds the render state and the hardware label store, and nothing else of
// the engine; saving the table and the recording side stay with the engine.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/render_state_view.hpp"
#include "render/render_state_wrapper.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class HWLabelStore;

// Counts of tracks by their render-core recording state.
// What a track's recording error says of its take (the error's sentence is
// shown as the track's recordingError).
enum class RecordingFault {
  startFailed,  // no take started (a gate that opened shows armed)
  takeBroken,   // the take cannot be written, or lost samples: its state stays
  deviceLost,   // the take ended with the device, which stopped the engine
  engineStopped,  // a take asked of a stopped engine: it begins once the engine runs
};

struct TrackStateStats {
  int idle = 0;
  int armed = 0;
  int recording = 0;  // states 2 and 3
  // Of the armed, those shown armed while their render state records: their
  // take ended with the device, or waits for a stopped engine to start.
  int waitingForEngine = 0;
  friend bool operator==(const TrackStateStats&, const TrackStateStats&) = default;
};

class TrackTable {
 public:
  // The render core's own gate times at 48 kHz, kept where a recording
  // setting is not a number.
  static constexpr float kDefaultAttackTimeMs = 20.0f;
  static constexpr float kDefaultReleaseTimeMs = 500.0f;

  // The gate times a track's slot gets at every start, at the rate then in
  // force, so a rate change never shortens or stretches them.
  struct GateTimes {
    float attackMs = kDefaultAttackTimeMs;
    float releaseMs = kDefaultReleaseTimeMs;
  };

  // `renderState` must outlive the part (the engine declares it first).
  TrackTable(render::RenderStateWrapper& renderState, std::shared_ptr<HWLabelStore> hwLabels);
  TrackTable(const TrackTable&) = delete;
  TrackTable& operator=(const TrackTable&) = delete;

  // Ascending ids. Fields may be changed in place; `add` and `erase` keep
  // the gate times in step with the tracks.
  std::map<std::uint16_t, Track>& tracks() { return tracks_; }
  const std::map<std::uint16_t, Track>& tracks() const { return tracks_; }
  // Enters the track with these gate times; its slot is not written.
  void add(const Track& track, const GateTimes& times);
  void erase(std::uint16_t id);
  // The stored track with its reported state, recording failure and input.
  std::optional<Track> get(std::uint16_t id) const;

  // Made with the defaults for a track that has none.
  GateTimes& gateTimes(std::uint16_t id) { return gateTimes_[id]; }
  const GateTimes* findGateTimes(std::uint16_t id) const;

  // The render slot's side: idle for an id without a slot.
  std::uint32_t renderStateOf(std::uint16_t id) const;
  // The state clients are shown: the render slot's, except that a recording
  // state with no audio reaching a take shows armed: a gate that opened on a
  // track whose start failed, a take the device loss ended, and one asked of
  // a stopped engine. A track the process's end found engaged shows what the
  // next process gives it (showFromProcessEnd).
  std::uint32_t reportedStateOf(std::uint16_t id) const;
  // From now until the process ends the track shows `state`, whatever its
  // render slot holds while its take closes.
  void showFromProcessEnd(std::uint16_t id, std::uint32_t state) { shownFromProcessEnd_[id] = state; }
  // The state a start by hand moves from: armed where no take runs (its
  // start failed, the device loss ended it, or it waits for the engine),
  // else the render slot's.
  std::uint32_t takeStateOf(std::uint16_t id) const;
  // Counts the reported states.
  TrackStateStats stateStats() const;
  // What the render core holds of the slots (active count, meters): loads only.
  render::RenderStateView renderView() const { return render::RenderStateView(*renderState_.state()); }

  // Why the track's take failed to start, broke or ended (`fault`); none
  // clears it. True when that changed what the track reports.
  bool setRecordingError(std::uint16_t id, std::optional<std::string> error,
                         RecordingFault fault = RecordingFault::startFailed);
  // What the track's recording error means for its take; none without one.
  std::optional<RecordingFault> faultOf(std::uint16_t id) const;
  // Clears the errors of `fault` on every track; returns the tracks cleared.
  std::vector<std::uint16_t> clearRecordingErrors(RecordingFault fault);
  // Threshold and input gain of the track, and `state` when given.
  void writeSlot(const Track& track, std::optional<std::uint32_t> state);
  // Gate times are kept in milliseconds and turned into samples at the rate
  // the render core runs at when they are written.
  void applyGateTimes(std::uint16_t id);
  void applyAllGateTimes();

  // Hardware inputs: a track listens to at most one, named by an input
  // label; its slot needs the label's channel index instead (-1: none,
  // also when the device has no such input). Both writes note whether a
  // track's label names no input (hwInputMissing).
  std::int16_t hwInputIndexOf(const Track& track) const;
  // Returns the tracks whose label stopped or started naming an input.
  std::vector<std::uint16_t> writeHwInputIndices();
  // One track's slot; true when its label stopped or started naming an input.
  bool writeHwInputIndex(std::uint16_t id);
  // A stored label that is no longer an input label is logged and dropped,
  // in memory only: the next save of the tracks writes it.
  void dropMissingHwInputLabels();
  // The n-th track by id takes the n-th input by channel; tracks beyond the
  // inputs lose theirs. Returns how many were assigned and how many cleared.
  std::pair<int, int> assignHwInputsOneToOne();

 private:
  bool onDevice(std::uint16_t hwIndex) const;

  render::RenderStateWrapper& renderState_;
  std::shared_ptr<HWLabelStore> hwLabels_;
  std::map<std::uint16_t, Track> tracks_;
  std::map<std::uint16_t, GateTimes> gateTimes_;
  struct RecordingError {
    std::string sentence;
    RecordingFault fault;
  };
  std::map<std::uint16_t, RecordingError> recordingErrors_;
  std::map<std::uint16_t, std::uint32_t> shownFromProcessEnd_;
  std::set<std::uint16_t> inputsMissing_;
};

}  // namespace zx4
