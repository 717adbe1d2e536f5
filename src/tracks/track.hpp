#pragma once
// The engine's record of one recording track, the part of it that is
// stored, and a partial update of it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {

class LocationConvention;

// The fields of a track that "settings.json" keeps, its hardware input
// label included, so that a track re-armed at boot hears the same input as
// before the restart.
struct PersistedTrack {
  std::uint16_t id = 1;  // 1-256; its render slot is TrackSlot::fromTrackId(id) (0-based in the file's first format)
  std::string location;
  std::optional<std::string> sublocation;
  std::string language;
  std::optional<std::string> customName;
  float threshold = -40.0f;  // dB
  float inputGain = 0.0f;    // dB
  std::optional<UUID> hwInputLabelId;  // absent in files written before it was kept
  std::uint32_t trackState = TrackRecordingState::idle;
  bool secondaryRecordingEnabled = false;
  // Saved engaged (trackState not idle) while the engine stood stopped by a
  // lost device: the next boot arms the tracks stored engaged again whatever
  // autoArmOnBoot says, since the restart that recovers from the loss must
  // not disarm them. The save sets it from the engine's standing. A track
  // loaded marked keeps the mark, idle, until a boot arms it or the operator
  // sets its state, so that a boot that could not arm it (its device not
  // there yet) hands the re-arm on to the next one.
  bool armedWhenDeviceLost = false;

  friend bool operator==(const PersistedTrack&, const PersistedTrack&) = default;
};

// Whether a stored field may be missing from a track of the file (absent or
// null): it then keeps its default. A required one missing fails the file.
// A mark is optional and written only when set, as few tracks carry one.
enum class StoredPresence { required, optional, mark };

// Every stored field with its key in "settings.json", in the file's order.
// The file's reader and writer both go through this list, so a field added
// to PersistedTrack is stored and read back once it has its row here.
template <typename Record, typename Visit>
void forEachStoredField(Record& track, Visit&& visit) {
  visit("id", track.id, StoredPresence::required);
  visit("location", track.location, StoredPresence::required);
  visit("sublocation", track.sublocation, StoredPresence::optional);
  visit("language", track.language, StoredPresence::required);
  visit("customName", track.customName, StoredPresence::optional);
  visit("threshold", track.threshold, StoredPresence::required);
  visit("gain", track.inputGain, StoredPresence::required);
  visit("hwInputLabelId", track.hwInputLabelId, StoredPresence::optional);
  visit("trackState", track.trackState, StoredPresence::required);
  visit("secondaryRecordingEnabled", track.secondaryRecordingEnabled, StoredPresence::optional);
  visit("armedWhenDeviceLost", track.armedWhenDeviceLost, StoredPresence::mark);
}

// The engine's record: the stored fields and what it reports beside them.
struct Track : PersistedTrack {
  // What the engine reports beside the stored fields (TrackTable::get fills
  // them in; nothing saves them). Why the track's last automatic start
  // failed, while no take runs: cleared when a take starts or the track goes
  // idle.
  std::optional<std::string> recordingError;
  // The input label is set but names no input now (it was deleted, or a
  // detection dropped it): the track hears silence until the label names an
  // input again.
  bool hwInputMissing = false;

  // The custom name when it is set and not empty, else the couple written by
  // `convention`, a space and the language. Defined in the naming library.
  std::string displayName(const LocationConvention& convention) const;

  friend bool operator==(const Track&, const Track&) = default;
};

// Every field optional; the clear flags win over the matching value.
struct TrackSettings {
  std::optional<std::string> location;
  std::optional<std::string> sublocation;
  bool clearSublocation = false;
  std::optional<std::string> language;
  std::optional<std::string> customName;
  bool clearCustomName = false;
  std::optional<float> threshold;
  std::optional<float> inputGain;
  std::optional<UUID> hwInputLabelId;
  bool clearHwInput = false;
  std::optional<std::uint32_t> trackState;
  std::optional<float> attackTimeMs;
  std::optional<float> releaseTimeMs;
  std::optional<bool> secondaryRecordingEnabled;
};

}  // namespace zx4
