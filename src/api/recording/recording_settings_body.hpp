#pragma once
// The two bodies the recording settings routes accept: a whole settings
// object (PUT), decoded strictly into RecordingSettingsDTO and converted
// into typed settings, and a partial object (PATCH), laid over the settings
// in force key by key. Both end in RecordingSettings::validated(), so the
// rules on paths, pre-roll, split sizes and gate times are the same for both;
// a folder or file-name pattern the body gives may then hold no control
// character (ControlCharacterError).
// Pure functions: nothing here touches the engine or a file.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/recording_settings.hpp"

namespace zx4 {

// The whole body as sent: texts and numbers not yet turned into formats
// and depths. Decoding applies no range rule.
struct RecordingSettingsDTO {
  std::string primaryPath;
  std::optional<std::string> secondaryPath;
  std::string primaryFormat;
  std::optional<std::string> secondaryFormat;
  float prerollSeconds = 0.0f;
  std::int64_t bitDepth = 0;
  std::string fileNamePattern;
  std::optional<std::uint64_t> primarySplitSizeMB;
  std::optional<std::uint64_t> secondarySplitSizeMB;
  std::optional<double> fsyncIntervalSeconds;
  float attackTimeMs = 0.0f;
  float releaseTimeMs = 0.0f;

  // Throws JSONDecodeError for text that is not one object, a required key
  // absent or null, or a value of the wrong type or beyond its field.
  static RecordingSettingsDTO decode(std::string_view body);

  // Throws RecordingSettings::ValidationError.
  RecordingSettings toRecordingSettings() const;
};

// `current` with the keys present in `object` laid over it; `current` itself
// is left as it was. Throws RecordingSettings::ValidationError.
RecordingSettings applyingPatch(const RecordingSettings& current, const nlohmann::json& object);

}  // namespace zx4
