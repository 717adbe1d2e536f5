#pragma once
// The engine's record of one recording track, and a partial update of it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {

class LocationConvention;

struct Track {
  std::uint16_t id = 1;  // 1-256; its render slot is TrackSlot::fromTrackId(id)
  std::string location;
  std::optional<std::string> sublocation;
  std::string language;
  std::optional<std::string> customName;
  float threshold = -40.0f;  // dB
  float inputGain = 0.0f;    // dB
  std::optional<Uuid> hwInputLabelId;
  std::uint32_t trackState = TrackRecordingState::idle;
  bool secondaryRecordingEnabled = false;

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
  std::optional<Uuid> hwInputLabelId;
  bool clearHwInput = false;
  std::optional<std::uint32_t> trackState;
  std::optional<float> attackTimeMs;
  std::optional<float> releaseTimeMs;
  std::optional<bool> secondaryRecordingEnabled;
};

}  // namespace zx4
