#pragma once
// The refusal of a track or recording-settings value that arrives from a
// request and that the engine cannot apply safely: a recording state that
// only the threshold gate may enter, a level or gate time that is not a
// finite number in range, a recording folder that is not absolute. Values
// read back from stored files are never checked here.

#include <string>
#include <string_view>

#include "common/typed_error.hpp"
#include "settings/recording_settings.hpp"
#include "tracks/track.hpp"

namespace zx4 {

enum class SettingsInputErrorCase {
  trackStateNotRequestable,
  levelOutOfRange,
  gateTimeOutOfRange,
  recordingFolderNotAbsolute,
};

class SettingsInputError : public TypedError<SettingsInputErrorCase> {
 public:
  // Numbers from a request that are out of range or not finite.
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  // Levels in dB whose linear factor 10^(dB/20) still fits a float.
  static constexpr float kMaximumLevelDb = 770.0f;
  // Gate times whose sample count stays below 2^32 at the highest offered
  // rate (384 kHz).
  static constexpr float kMaximumGateTimeMs = 11'184'810.0f;

  static SettingsInputError trackStateNotRequestable(std::uint32_t state);
  static SettingsInputError levelOutOfRange(std::string_view field, float value);
  static SettingsInputError gateTimeOutOfRange(std::string_view field, float value);
  static SettingsInputError recordingFolderNotAbsolute(std::string_view field, std::string_view path);

 private:
  using TypedError::TypedError;
};

// Throws SettingsInputError for the first value of `settings` that cannot be
// applied.
void checkTrackSettings(const TrackSettings& settings);
// The same for the gate times and folders of recording settings.
void checkRecordingSettings(const RecordingSettings& settings);

}  // namespace zx4
