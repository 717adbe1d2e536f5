#pragma once
// Where and how tracks are recorded. Stored inside the global settings under
// "recording"; reading the stored object is tolerant (coercions with a
// warning), a change from a request is checked by validated().

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/typed_error.hpp"
#include "settings/audio_file_format.hpp"
#include "settings/json_node.hpp"

namespace zx4 {

enum class RecordingSettingsValidationErrorCase {
  unsupportedBitDepth,
  prerollOutOfRange,
  unknownFormat,
  emptyPrimaryPath,
  secondaryWriterConflict,
  splitSizeOutOfRange,
  gateTimeOutOfRange,
  fsyncIntervalNotFinite,
};

struct RecordingSettings {
  class ValidationError;

  static constexpr std::string_view kDefaultPrimaryPath = "~/Documents/ZX4/Recordings";
  static constexpr std::array<AudioFileFormat, 5> supportedFormats = {
      AudioFileFormat::wav, AudioFileFormat::bwf, AudioFileFormat::flac, AudioFileFormat::aac, AudioFileFormat::mp3};
  // The largest split size of a "wav" or "bwf" file, below 4 GiB.
  static constexpr std::uint64_t hardLimitWavBytes = 0xF9999999;
  static constexpr std::uint64_t kDefaultSplitSizeMB = 2048;
  // The largest split size whose byte count fits 64 bits (2^44 - 1).
  static constexpr std::uint64_t kLargestSplitSizeMB = (std::uint64_t{1} << 44) - 1;

  std::string primaryPath{kDefaultPrimaryPath};
  std::optional<std::string> secondaryPath;
  AudioFileFormat primaryFormat = AudioFileFormat::wav;
  std::optional<AudioFileFormat> secondaryFormat = AudioFileFormat::wav;
  float prerollSeconds = 3.0f;
  BitDepth bitDepth = BitDepth::int24;
  std::string fileNamePattern = "{location}-{date}-{time}.{ext}";
  std::optional<std::uint64_t> primarySplitSizeMB;    // none means 2048
  std::optional<std::uint64_t> secondarySplitSizeMB;  // none means 2048
  double fsyncIntervalSeconds = 20.0;
  float attackTimeMs = 0.0f;
  float releaseTimeMs = 2000.0f;

  friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;

  // Unchanged, or the first failing check as a ValidationError.
  RecordingSettings validated() const;

  // The split size in bytes for a writer of `format` (compared ignoring
  // case): megabytes (2048 when none) times 1,048,576, capped at
  // hardLimitWavBytes for "wav" and "bwf". A product beyond 64 bits
  // saturates.
  static std::uint64_t effectiveSplitBytes(std::optional<std::uint64_t> userSettingMB, std::string_view format);

  // The tolerant reading of stored values, each logging its warning.
  static std::string coercePrimaryPath(const std::string& path);
  static AudioFileFormat coerceFormat(const std::string& text, std::string_view field, AudioFileFormat fallback);
  static float coercePreroll(float seconds);
  static BitDepth coerceBitDepth(std::int64_t value);
};

class RecordingSettings::ValidationError : public TypedError<RecordingSettingsValidationErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  static ValidationError unsupportedBitDepth(std::int64_t value);
  static ValidationError prerollOutOfRange(float value);
  static ValidationError unknownFormat(std::string_view field, std::string_view value);
  static ValidationError emptyPrimaryPath();
  static ValidationError secondaryWriterConflict();
  static ValidationError splitSizeOutOfRange(std::string_view field, std::uint64_t value);
  static ValidationError gateTimeOutOfRange(std::string_view field, float value);
  static ValidationError fsyncIntervalNotFinite(double value);

  // The sentence carries the whole payload.
  friend bool operator==(const ValidationError& a, const ValidationError& b) {
    return a.kind() == b.kind() && std::string_view(a.what()) == b.what();
  }

 private:
  using TypedError::TypedError;
};

// The "recording" object of the global settings file. Fails only for a
// missing required key or a wrong JSON type.
RecordingSettings decodeRecordingSettings(const nlohmann::json& value);
JSONNode encodeRecordingSettings(const RecordingSettings& settings);

}  // namespace zx4
