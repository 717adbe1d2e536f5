/*
 * Turns the JSON of a settings request into typed RecordingSettings by two paths that share the
 * small converters at the top. A whole body goes through decode(), which looks only at shape and
 * types, and then toRecordingSettings(), which turns texts and numbers into formats and a depth. A
 * patch starts from a copy of the settings in force and overwrites what its object names. Both
 * paths run validated() first and the control-character check last, and both report a refusal by
 * throwing, so a caller gets either complete settings or none.
 */
#include "api/recording/recording_settings_body.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "api/settings_route_helpers.hpp"
#include "common/text/control_character_error.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

namespace Helpers = SettingsRouteHelpers;
using ValidationError = RecordingSettings::ValidationError;

// Used only for a whole body that leaves the interval out or null; a patch without the key keeps
// the interval in force.
constexpr double kDefaultFsyncIntervalSeconds = 20.0;
constexpr double kShortestFsyncIntervalSeconds = 5.0;
constexpr double kLongestFsyncIntervalSeconds = 60.0;

// Syncing more often than every 5 s costs the disk for nothing, less often
// than every 60 s risks a minute of audio on a power cut: bounded, not refused.
double clampedFsyncInterval(double seconds) {
  // Zero and negative numbers end here too: 2 becomes 5 and 90 becomes 60, while 12.5 passes
  // unchanged.
  if (seconds <= kShortestFsyncIntervalSeconds) return kShortestFsyncIntervalSeconds;
  if (seconds > kLongestFsyncIntervalSeconds) return kLongestFsyncIntervalSeconds;
  return seconds;
}

// `field` serves only the error, so one converter can report either the primary or the secondary
// format.
AudioFileFormat namedFormat(std::string_view field, const std::string& text) {
  const auto format = audioFileFormatFromText(text);
  if (!format) throw ValidationError::unknownFormat(field, text);
  return *format;
}

BitDepth namedDepth(std::int64_t value) {
  const auto depth = bitDepthFromValue(value);
  if (!depth) throw ValidationError::unsupportedBitDepth(value);
  return *depth;
}

// Absent and null both give nullopt, but 0 comes back as a real value, so validated() gets to
// judge it instead of it passing for "no split".
std::optional<std::uint64_t> optionalSize(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = JSONRead::optional(object, key);
  if (value == nullptr) return std::nullopt;
  return JSONRead::integer<std::uint64_t>(*value, key);
}

// A split size the patch may not clear quietly: 0, or one too large for
// its byte count, is refused like the same number in a whole body.
void patchSplitSize(const nlohmann::json& object, std::string_view key, std::optional<std::uint64_t>& setting) {
  // Only numbers are judged here; null, other types and an absent key go straight to the nullable
  // helper below.
  const auto found = object.find(key);
  if (found != object.end() && found->is_number()) {
    // Compared as a double because a JSON number such as 1e30 fits no 64-bit integer and still has
    // to be recognised as too large.
    const double megabytes = found->get<double>();
    if (megabytes == 0.0) throw ValidationError::splitSizeOutOfRange(key, 0);
    if (megabytes > static_cast<double>(RecordingSettings::kLargestSplitSizeMB)) {
      // The error carries an integer, so a number that wholeUnsigned cannot give as one is
      // reported as the largest 64-bit value.
      const auto given = JSONRead::wholeUnsigned(*found);
      throw ValidationError::splitSizeOutOfRange(key, given.value_or(std::numeric_limits<std::uint64_t>::max()));
    }
  }
  Helpers::nullableUInt64(object, key).applyTo(setting);
}

std::optional<double> optionalNumber(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = JSONRead::optional(object, key);
  if (value == nullptr) return std::nullopt;
  return JSONRead::number(*value, key);
}

// The folders and the file-name pattern a request gives may hold no control
// character. Looked at after the settings' own rules, so a blank folder is
// still reported as missing; a stored text the request does not name is
// kept as it is.
struct GivenTexts {
  // All true by default, so the `{}` passed for a whole body checks every text; a patch sets each
  // flag from the keys it gave.
  bool primaryPath = true;
  bool secondaryPath = true;
  bool fileNamePattern = true;
};

RecordingSettings withPrintableTexts(const RecordingSettings& settings, GivenTexts given) {
  if (given.primaryPath) requirePrintable(settings.primaryPath, "primaryPath");
  if (given.secondaryPath && settings.secondaryPath) requirePrintable(*settings.secondaryPath, "secondaryPath");
  if (given.fileNamePattern) requirePrintable(settings.fileNamePattern, "fileNamePattern");
  return settings;
}

}  // namespace

RecordingSettingsDTO RecordingSettingsDTO::decode(std::string_view body) {
  const nlohmann::json document = JSONRead::parse(body);
  // `object` refers into `document`, which therefore has to stay a named local until the last key
  // is read.
  const nlohmann::json& object = JSONRead::object(document, "Body");
  RecordingSettingsDTO dto;
  dto.primaryPath = JSONRead::requiredString(object, "primaryPath");
  dto.secondaryPath = JSONRead::optionalString(object, "secondaryPath");
  dto.primaryFormat = JSONRead::requiredString(object, "primaryFormat");
  dto.secondaryFormat = JSONRead::optionalString(object, "secondaryFormat");
  dto.prerollSeconds = JSONRead::requiredFloat32(object, "prerollSeconds");
  // Read as 64 bits wide so that an odd depth, say 1000, gets as far as namedDepth and is refused
  // there with its own value.
  dto.bitDepth = JSONRead::requiredInteger<std::int64_t>(object, "bitDepth");
  dto.fileNamePattern = JSONRead::requiredString(object, "fileNamePattern");
  dto.primarySplitSizeMB = optionalSize(object, "primarySplitSizeMB");
  dto.secondarySplitSizeMB = optionalSize(object, "secondarySplitSizeMB");
  dto.fsyncIntervalSeconds = optionalNumber(object, "fsyncIntervalSeconds");
  dto.attackTimeMs = JSONRead::requiredFloat32(object, "attackTimeMs");
  dto.releaseTimeMs = JSONRead::requiredFloat32(object, "releaseTimeMs");
  return dto;
}

RecordingSettings RecordingSettingsDTO::toRecordingSettings() const {
  RecordingSettings settings;
  // The secondary format is checked first, so when both are wrong the
  // secondary one is reported.
  settings.secondaryFormat = std::nullopt;
  // An empty text counts as no secondary format, the same as null or an absent key, and is not
  // refused as an unknown one.
  if (secondaryFormat && !secondaryFormat->empty()) {
    settings.secondaryFormat = namedFormat("secondaryFormat", *secondaryFormat);
  }
  settings.primaryFormat = namedFormat("primaryFormat", primaryFormat);
  settings.bitDepth = namedDepth(bitDepth);
  settings.fsyncIntervalSeconds = clampedFsyncInterval(fsyncIntervalSeconds.value_or(kDefaultFsyncIntervalSeconds));
  settings.primaryPath = primaryPath;
  settings.secondaryPath = secondaryPath;
  settings.prerollSeconds = prerollSeconds;
  settings.fileNamePattern = fileNamePattern;
  settings.primarySplitSizeMB = primarySplitSizeMB;
  settings.secondarySplitSizeMB = secondarySplitSizeMB;
  settings.attackTimeMs = attackTimeMs;
  settings.releaseTimeMs = releaseTimeMs;
  return withPrintableTexts(settings.validated(), {});
}

RecordingSettings applyingPatch(const RecordingSettings& current, const nlohmann::json& object) {
  RecordingSettings settings = current;
  auto primaryPath = Helpers::string(object, "primaryPath");
  // Moving the text out leaves the optional engaged, so has_value() at the end still tells that
  // the request gave this key; the pattern below relies on the same.
  if (primaryPath) settings.primaryPath = std::move(*primaryPath);
  if (const auto format = Helpers::string(object, "primaryFormat")) {
    settings.primaryFormat = namedFormat("primaryFormat", *format);
  }
  if (const auto preroll = Helpers::floatValue(object, "prerollSeconds")) settings.prerollSeconds = *preroll;
  if (const auto depth = Helpers::intValue(object, "bitDepth")) settings.bitDepth = namedDepth(*depth);
  auto pattern = Helpers::string(object, "fileNamePattern");
  if (pattern) settings.fileNamePattern = std::move(*pattern);
  if (const auto attack = Helpers::floatValue(object, "attackTimeMs")) settings.attackTimeMs = *attack;
  if (const auto release = Helpers::floatValue(object, "releaseTimeMs")) settings.releaseTimeMs = *release;
  if (const auto fsync = Helpers::doubleValue(object, "fsyncIntervalSeconds")) {
    settings.fsyncIntervalSeconds = clampedFsyncInterval(*fsync);
  }
  const auto secondaryPath = Helpers::nullableString(object, "secondaryPath");
  secondaryPath.applyTo(settings.secondaryPath);
  const auto secondaryFormat = Helpers::nullableString(object, "secondaryFormat");
  // Three outcomes: a text is converted, a clearing update removes the format, and anything else
  // leaves the copied format alone.
  if (secondaryFormat.value()) {
    settings.secondaryFormat = namedFormat("secondaryFormat", *secondaryFormat.value());
  } else if (secondaryFormat.outcome() == Helpers::NullableUpdate<std::string>::Outcome::cleared) {
    settings.secondaryFormat = std::nullopt;
  }
  patchSplitSize(object, "primarySplitSizeMB", settings.primarySplitSizeMB);
  patchSplitSize(object, "secondarySplitSizeMB", settings.secondarySplitSizeMB);
  // validated() judges the merged result, including values the patch did not name. The flags
  // narrow only the character check: a patch of just "bitDepth" gives three false flags, and a
  // cleared secondary path has no text to check.
  return withPrintableTexts(settings.validated(),
                            {primaryPath.has_value(), secondaryPath.value().has_value(), pattern.has_value()});
}

}  // namespace zx4
