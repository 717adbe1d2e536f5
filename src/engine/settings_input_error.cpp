/*
 * Checks requested track and recording settings value by value and throws at the first one that
 * does not pass, so a message names a single field. checkTrackSettings and checkRecordingSettings
 * hand each value to small helpers, and these leave the wording to the static makers, which pair
 * an error case with its text. An optional that holds nothing passes. Nothing here alters the
 * settings, so a caller that checks before it applies has nothing to undo.
 */
#include "engine/settings_input_error.hpp"

#include <cmath>

#include "common/json/json_text.hpp"
#include "engine/recording_setup.hpp"

namespace zx4 {
namespace {

// JSON has no number for NaN or the infinities, so they are spelled out here and only finite
// values reach the JSON form.
std::string numberText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return json::numberText(value);
}

// There is no lower bound: -200 passes, and so does 770 itself. The finite test is what stops
// -inf, which would pass the comparison.
bool isLevel(float decibels) { return std::isfinite(decibels) && decibels <= SettingsInputError::kMaximumLevelDb; }

// Both ends are allowed. The upper one, 11,184,810 ms at 384 samples per ms, gives 4,294,967,040
// samples, 256 short of 2^32.
bool isGateTime(float milliseconds) {
  return std::isfinite(milliseconds) && milliseconds >= 0.0f &&
         milliseconds <= SettingsInputError::kMaximumGateTimeMs;
}

void checkLevel(std::string_view field, const std::optional<float>& value) {
  if (value && !isLevel(*value)) throw SettingsInputError::levelOutOfRange(field, *value);
}

void checkGateTime(std::string_view field, const std::optional<float>& value) {
  if (value && !isGateTime(*value)) throw SettingsInputError::gateTimeOutOfRange(field, *value);
}

void checkFolder(std::string_view field, std::string_view path) {
  // The test sees the expanded path, while the error quotes the path as it was given.
  if (!expandRecordingFolder(path).is_absolute()) {
    throw SettingsInputError::recordingFolderNotAbsolute(field, path);
  }
}

}  // namespace

SettingsInputError SettingsInputError::trackStateNotRequestable(std::uint32_t state) {
  return {SettingsInputErrorCase::trackStateNotRequestable,
          "trackState " + std::to_string(state) +
              " cannot be requested: use 0 (idle), 1 (armed) or 3 (manual recording); only the "
              "threshold gate enters state 2"};
}

SettingsInputError SettingsInputError::levelOutOfRange(std::string_view field, float value) {
  // The cast to long makes the limit read 770; std::to_string of the float would give 770.000000.
  return {SettingsInputErrorCase::levelOutOfRange,
          std::string(field) + " must be a finite number of dB no greater than " +
              std::to_string(static_cast<long>(kMaximumLevelDb)) + " (got " + numberText(value) + ")"};
}

SettingsInputError SettingsInputError::gateTimeOutOfRange(std::string_view field, float value) {
  return {SettingsInputErrorCase::gateTimeOutOfRange,
          std::string(field) + " must be a finite number of milliseconds from 0 to " +
              std::to_string(static_cast<long>(kMaximumGateTimeMs)) + " (got " + numberText(value) + ")"};
}

SettingsInputError SettingsInputError::recordingFolderNotAbsolute(std::string_view field,
                                                                  std::string_view path) {
  return {SettingsInputErrorCase::recordingFolderNotAbsolute,
          std::string(field) + " must be an absolute folder or start with ~/ (got '" + std::string(path) + "')"};
}

void checkTrackSettings(const TrackSettings& settings) {
  // State 2 is refused by the equality and anything above 3 by the comparison, which leaves 0, 1
  // and 3.
  if (settings.trackState && (*settings.trackState == TrackRecordingState::recording ||
                              *settings.trackState > TrackRecordingState::manualRecording)) {
    throw SettingsInputError::trackStateNotRequestable(*settings.trackState);
  }
  checkLevel("threshold", settings.threshold);
  checkLevel("inputGain", settings.inputGain);
  checkGateTime("attackTimeMs", settings.attackTimeMs);
  checkGateTime("releaseTimeMs", settings.releaseTimeMs);
}

void checkRecordingSettings(const RecordingSettings& settings) {
  checkGateTime("attackTimeMs", settings.attackTimeMs);
  checkGateTime("releaseTimeMs", settings.releaseTimeMs);
  checkFolder("primaryPath", settings.primaryPath);
  // An empty secondary path skips the folder check just as an unset one does. The primary path has
  // no such exception.
  if (settings.secondaryPath && !settings.secondaryPath->empty()) checkFolder("secondaryPath", *settings.secondaryPath);
}

}  // namespace zx4
