/*
 * Holds the rules for recording settings in a strict and a tolerant form. validated() throws a
 * typed error for the first problem it finds and changes nothing, while each coerce function takes
 * one stored value, replaces it when unusable and logs what was found and what is used instead.
 * The error factories build their sentences from the limits the checks use. effectiveSplitBytes()
 * stands apart: it turns a split size in megabytes into the byte count for a given format.
 */
#include "settings/recording_settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/json/json_text.hpp"
#include "common/logging/log.hpp"
#include "common/text/unicode_text.hpp"

namespace zx4 {
namespace {

using Case = RecordingSettingsValidationErrorCase;

// Both preroll bounds are shared by validated(), coercePreroll() and the error sentence, so a
// change here moves all three together.
constexpr float kMinimumPreroll = 0.5f;
constexpr float kMaximumPreroll = 30.0f;
constexpr std::uint64_t kBytesPerMB = 1'048'576;

// Shortest form of the float, with words for the values JSON cannot hold.
std::string floatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return json::numberText(value);
}

// Kept apart from floatText because widening changes the digits: 0.1f as a double is about
// 0.10000000149, which would then show up in the message.
std::string doubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return json::numberText(value);
}

// Strings of different length are unequal. The casts matter because std::tolower is undefined for
// a negative char other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// None means no problem. An unset size passes, since a default is filled in later by
// effectiveSplitBytes(), but an explicit 0 is refused.
std::optional<RecordingSettings::ValidationError> checkSplitSize(std::string_view field,
                                                                 const std::optional<std::uint64_t>& megabytes) {
  if (!megabytes || (*megabytes >= 1 && *megabytes <= RecordingSettings::kLargestSplitSizeMB)) return std::nullopt;
  return RecordingSettings::ValidationError::splitSizeOutOfRange(field, *megabytes);
}

// The finite test is needed beside the comparison: positive infinity would pass "0.0 or more".
std::optional<RecordingSettings::ValidationError> checkGateTime(std::string_view field, float milliseconds) {
  if (std::isfinite(milliseconds) && milliseconds >= 0.0f) return std::nullopt;
  return RecordingSettings::ValidationError::gateTimeOutOfRange(field, milliseconds);
}

}  // namespace

RecordingSettings::ValidationError RecordingSettings::ValidationError::unsupportedBitDepth(std::int64_t value) {
  return {Case::unsupportedBitDepth, "bitDepth must be 16 or 24 (got " + std::to_string(value) + ")"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::prerollOutOfRange(float value) {
  return {Case::prerollOutOfRange, "prerollSeconds must be between " + floatText(kMinimumPreroll) + " and " +
                                       floatText(kMaximumPreroll) + " (got " + floatText(value) + ")"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::unknownFormat(std::string_view field,
                                                                                     std::string_view value) {
  // The list is built from supportedFormats, so a format added there appears in the message by
  // itself.
  std::string names;
  for (const auto format : supportedFormats) {
    if (!names.empty()) names += ", ";
    names += audioFileFormatText(format);
  }
  return {Case::unknownFormat, std::string(field) + " must be one of " + names + " (got '" + std::string(value) + "')"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::emptyPrimaryPath() {
  return {Case::emptyPrimaryPath, "primaryPath is required"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::secondaryWriterConflict() {
  return {Case::secondaryWriterConflict, "Secondary writer cannot use same path AND format as primary (file conflict)"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::splitSizeOutOfRange(std::string_view field,
                                                                                           std::uint64_t value) {
  return {Case::splitSizeOutOfRange, std::string(field) + " must be between 1 and " +
                                         std::to_string(kLargestSplitSizeMB) + " (got " + std::to_string(value) + ")"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::gateTimeOutOfRange(std::string_view field,
                                                                                          float value) {
  return {Case::gateTimeOutOfRange,
          std::string(field) + " must be a finite number of 0.0 or more (got " + floatText(value) + ")"};
}

RecordingSettings::ValidationError RecordingSettings::ValidationError::fsyncIntervalNotFinite(double value) {
  return {Case::fsyncIntervalNotFinite, "fsyncIntervalSeconds must be a finite number (got " + doubleText(value) + ")"};
}

// Returns an unchanged copy of the settings, so a caller can check and use them in one expression.
// With several problems, the order of the checks decides which one is thrown.
RecordingSettings RecordingSettings::validated() const {
  // Trimming serves the test alone: a path of nothing but blanks is refused, while one with blanks
  // around it is kept as given.
  if (UnicodeText::trimmed(primaryPath).empty()) throw ValidationError::emptyPrimaryPath();
  // Written as a negated range so that NaN is refused too: every comparison with NaN is false, and
  // "below or above" would let it through.
  if (!(prerollSeconds >= kMinimumPreroll && prerollSeconds <= kMaximumPreroll)) {
    throw ValidationError::prerollOutOfRange(prerollSeconds);
  }
  // Two writers clash when both path and format match. The same path with another format passes,
  // and so does a secondary path that is empty or has no format set.
  if (secondaryPath && !secondaryPath->empty() && secondaryFormat && *secondaryPath == primaryPath &&
      *secondaryFormat == primaryFormat) {
    throw ValidationError::secondaryWriterConflict();
  }
  // Numbers that would overflow or make no sense to the recorders.
  for (const auto& problem : {checkSplitSize("primarySplitSizeMB", primarySplitSizeMB),
                              checkSplitSize("secondarySplitSizeMB", secondarySplitSizeMB),
                              checkGateTime("attackTimeMs", attackTimeMs), checkGateTime("releaseTimeMs", releaseTimeMs)}) {
    // All four checks have run by the time the loop starts, and the first problem in list order is
    // thrown: a primary split size of 0 together with an attack time of -1 reports the split size.
    if (problem) throw *problem;
  }
  // Just NaN and the infinities are refused here.
  if (!std::isfinite(fsyncIntervalSeconds)) throw ValidationError::fsyncIntervalNotFinite(fsyncIntervalSeconds);
  return *this;
}

// Works on any number, validated or not. A setting of 2 gives 2097152 bytes, and an unset one
// takes the default size.
std::uint64_t RecordingSettings::effectiveSplitBytes(std::optional<std::uint64_t> userSettingMB,
                                                     std::string_view format) {
  const std::uint64_t megabytes = userSettingMB.value_or(kDefaultSplitSizeMB);
  // A size above the limit becomes the largest 64-bit value instead of being multiplied, because
  // the product could wrap: 2^44 megabytes times 2^20 would come out as 0 bytes.
  const std::uint64_t bytes =
      megabytes > kLargestSplitSizeMB ? std::numeric_limits<std::uint64_t>::max() : megabytes * kBytesPerMB;
  // The cap comes after the conversion, so it also brings the saturated value down to
  // hardLimitWavBytes. Other formats get their byte count uncapped.
  if (equalsIgnoringCase(format, "wav") || equalsIgnoringCase(format, "bwf")) {
    return std::min(bytes, hardLimitWavBytes);
  }
  return bytes;
}

std::string RecordingSettings::coercePrimaryPath(const std::string& path) {
  // Uses the same test as validated(), so a path accepted there comes back from here unchanged,
  // including any blanks around it.
  if (!UnicodeText::trimmed(path).empty()) return path;
  Log::settings().warning("Settings file has an empty primaryPath, falling back to default",
                          {{"default", kDefaultPrimaryPath}});
  return std::string(kDefaultPrimaryPath);
}

// The caller chooses the fallback, and the field name goes into the log to show which setting was
// replaced.
AudioFileFormat RecordingSettings::coerceFormat(const std::string& text, std::string_view field,
                                                AudioFileFormat fallback) {
  if (const auto format = audioFileFormatFromText(text)) return *format;
  Log::settings().warning("Settings file has an unknown format, falling back",
                          {{"field", field}, {"found", text}, {"used", audioFileFormatText(fallback)}});
  return fallback;
}

float RecordingSettings::coercePreroll(float seconds) {
  // An out-of-range number moves to the nearer bound: 45 becomes 30 and 0.1 becomes 0.5. A value
  // within the bounds comes back exactly equal, so the comparison below logs nothing for it.
  const float clamped = std::clamp(seconds, kMinimumPreroll, kMaximumPreroll);
  if (clamped != seconds) {
    Log::settings().warning("Settings file has an out-of-range prerollSeconds, clamped",
                            {{"found", floatText(seconds)}, {"used", floatText(clamped)}});
  }
  return clamped;
}

BitDepth RecordingSettings::coerceBitDepth(std::int64_t value) {
  // A supported depth returns before the warning. Any other integer is accepted and mapped: 8
  // becomes 16, 21 and 32 become 24.
  if (const auto depth = bitDepthFromValue(value)) return *depth;
  // The nearer of 16 and 24, a tie (20) going to 16.
  const BitDepth used = value <= 20 ? BitDepth::int16 : BitDepth::int24;
  Log::settings().warning("Settings file has an unsupported bitDepth, clamped",
                          {{"found", std::to_string(value)}, {"used", std::to_string(bitDepthValue(used))}});
  return used;
}

}  // namespace zx4
