// The "recording" object of "global-settings.json": read key by key in a
// fixed order so that the coercion warnings come out in that order.

#include <nlohmann/json.hpp>

#include <algorithm>

#include "settings/json_read.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {
namespace {

// A stored interval is forced into 5 to 60 seconds, so 2 is read as 5 and 300 as 60; only a
// missing one becomes 20.
constexpr double kDefaultFsyncSeconds = 20.0;
constexpr double kMinimumFsyncSeconds = 5.0;
constexpr double kMaximumFsyncSeconds = 60.0;

// A missing or empty text means no secondary format. The caller assigns that result too, so it
// replaces the wav that a fresh RecordingSettings starts with; wav is only the fallback handed to
// coerceFormat() for text that is present.
std::optional<AudioFileFormat> readSecondaryFormat(const nlohmann::json& object) {
  const auto text = JSONRead::optionalString(object, "secondaryFormat");
  if (!text || text->empty()) return std::nullopt;
  return RecordingSettings::coerceFormat(*text, "secondaryFormat", AudioFileFormat::wav);
}

// A missing size stays none instead of becoming 2048 here, so encoding leaves the key out again;
// effectiveSplitBytes() supplies the 2048.
std::optional<std::uint64_t> readSplitSize(const nlohmann::json& object, std::string_view key) {
  const auto* member = JSONRead::optional(object, key);
  if (member == nullptr) return std::nullopt;
  return JSONRead::integer<std::uint64_t>(*member, key);
}

double readFsyncInterval(const nlohmann::json& object) {
  const auto* member = JSONRead::optional(object, "fsyncIntervalSeconds");
  if (member == nullptr) return kDefaultFsyncSeconds;
  return std::clamp(JSONRead::number(*member, "fsyncIntervalSeconds"), kMinimumFsyncSeconds, kMaximumFsyncSeconds);
}

}  // namespace

// Every member is assigned, so no default of the struct survives unless a reader above or a
// coercion returns the same value. A throw part way discards the partly filled settings.
RecordingSettings decodeRecordingSettings(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "recording");
  RecordingSettings settings;
  settings.primaryPath = RecordingSettings::coercePrimaryPath(JSONRead::requiredString(object, "primaryPath"));
  settings.secondaryPath = JSONRead::optionalString(object, "secondaryPath");
  settings.primaryFormat = RecordingSettings::coerceFormat(JSONRead::requiredString(object, "primaryFormat"),
                                                           "primaryFormat", AudioFileFormat::wav);
  settings.secondaryFormat = readSecondaryFormat(object);
  settings.prerollSeconds = RecordingSettings::coercePreroll(JSONRead::requiredFloat32(object, "prerollSeconds"));
  // Read as a 64-bit integer so that an odd stored number reaches coerceBitDepth() instead of
  // being narrowed first.
  settings.bitDepth = RecordingSettings::coerceBitDepth(JSONRead::requiredInteger<std::int64_t>(object, "bitDepth"));
  settings.fileNamePattern = JSONRead::requiredString(object, "fileNamePattern");
  settings.primarySplitSizeMB = readSplitSize(object, "primarySplitSizeMB");
  settings.secondarySplitSizeMB = readSplitSize(object, "secondarySplitSizeMB");
  settings.fsyncIntervalSeconds = readFsyncInterval(object);
  // The two gate times are taken as stored; the coercions above have no counterpart for them.
  settings.attackTimeMs = JSONRead::requiredFloat32(object, "attackTimeMs");
  settings.releaseTimeMs = JSONRead::requiredFloat32(object, "releaseTimeMs");
  return settings;
}

// Members holding none are left out, and decodeRecordingSettings() reads a missing key back as
// none. For secondaryFormat this matters: writing a default in its place would turn a secondary
// format on at the next load.
JSONNode encodeRecordingSettings(const RecordingSettings& settings) {
  JSONNode object = JSONNode::object();
  object.set("primaryPath", settings.primaryPath);
  if (settings.secondaryPath) object.set("secondaryPath", *settings.secondaryPath);
  object.set("primaryFormat", audioFileFormatText(settings.primaryFormat));
  if (settings.secondaryFormat) object.set("secondaryFormat", audioFileFormatText(*settings.secondaryFormat));
  object.set("prerollSeconds", settings.prerollSeconds)
      .set("bitDepth", bitDepthValue(settings.bitDepth))
      .set("fileNamePattern", settings.fileNamePattern);
  if (settings.primarySplitSizeMB) object.set("primarySplitSizeMB", *settings.primarySplitSizeMB);
  if (settings.secondarySplitSizeMB) object.set("secondarySplitSizeMB", *settings.secondarySplitSizeMB);
  object.set("fsyncIntervalSeconds", settings.fsyncIntervalSeconds)
      .set("attackTimeMs", settings.attackTimeMs)
      .set("releaseTimeMs", settings.releaseTimeMs);
  return object;
}

}  // namespace zx4
