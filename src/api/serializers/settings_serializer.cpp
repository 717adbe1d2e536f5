/*
 * Writes the settings records and the two naming previews as JSON objects. Each serializer fills
 * its own writer and returns its text, except the sync settings, which are passed on to the sync
 * routes' writer. A value that is missing is written as null and its key stays, so clients can
 * rely on a fixed set of keys. Both previews end with the list of tokens their patterns may use,
 * taken from the naming code's own tables.
 */
#include "api/serializers/settings_serializer.hpp"

#include "common/json/json_writer.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_convention.hpp"
#include "ntp/sync_settings_json.hpp"

namespace zx4::JSONSerializer {
namespace {

// Sent next to the configured pattern whatever that one holds, so a client can offer the default
// without knowing it.
constexpr std::string_view kDefaultFileNamePattern = "{location}-{date}-{time}.{ext}";

// Taking the array by reference lets its length be deduced, so a token added to a table appears in
// the answer without a change here. The naming function is passed in because the two previews use
// different token types.
template <typename Token, std::size_t N, typename NameOf>
void writeTokens(json::JSONWriter& writer, const Token (&tokens)[N], NameOf nameOf) {
  writer.key("tokens").beginArray();
  // The braces are added here, giving the form used inside a pattern: a token named date is
  // written as "{date}".
  for (const auto token : tokens) writer.value("{" + std::string(nameOf(token)) + "}");
  writer.endArray();
}

// The key is written before the test, so a missing format gives null instead of dropping the
// member.
void writeOptionalFormat(json::JSONWriter& writer, std::string_view key, std::optional<AudioFileFormat> format) {
  writer.key(key);
  if (format) {
    writer.value(audioFileFormatText(*format));
  } else {
    writer.null();
  }
}

}  // namespace

std::string serializeRecordingSettings(const RecordingSettings& settings) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("primaryPath", settings.primaryPath)
      .member("secondaryPath", settings.secondaryPath)
      .member("primaryFormat", audioFileFormatText(settings.primaryFormat));
  // The chain is broken off here because the optional format needs a branch; the next statement
  // goes on in the same open object.
  writeOptionalFormat(writer, "secondaryFormat", settings.secondaryFormat);
  writer.member("prerollSeconds", settings.prerollSeconds)
      .member("bitDepth", bitDepthValue(settings.bitDepth))
      .member("fileNamePattern", settings.fileNamePattern)
      .member("defaultFileNamePattern", kDefaultFileNamePattern)
      .member("primarySplitSizeMB", settings.primarySplitSizeMB)
      .member("secondarySplitSizeMB", settings.secondarySplitSizeMB)
      .member("fsyncIntervalSeconds", settings.fsyncIntervalSeconds)
      .member("attackTimeMs", settings.attackTimeMs)
      .member("releaseTimeMs", settings.releaseTimeMs)
      .endObject();
  return writer.take();
}

std::string serializeMeteringSettings(const MeteringSettings& settings) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("ppmIntegrationTimeMs", settings.ppmIntegrationTimeMs)
      .member("ppmReleaseTimeMs", settings.ppmReleaseTimeMs)
      .member("peakHoldTimeSec", settings.peakHoldTimeSec)
      .member("peakHoldDecayDbSec", settings.peakHoldDecayDbSec)
      .member("clipHoldTimeSec", settings.clipHoldTimeSec)
      .endObject();
  return writer.take();
}

// The sync routes answer the same object; one writer keeps them identical.
std::string serializeSyncSettings(const SyncSettings& settings) { return SyncRoutes::serializeSettings(settings); }

// The rows keep the preview's order, and each carries its own collision flag.
std::string serializeFileNamePreview(const FileNamePreview& preview) {
  json::JSONWriter writer;
  writer.beginObject().member("faulty", preview.faulty).member("described", preview.described);
  writer.key("rows").beginArray();
  for (const auto& row : preview.rows) {
    writer.beginObject()
        .member("track", row.track)
        .member("filename", row.filename)
        .member("collides", row.collides)
        .endObject();
  }
  writer.endArray();
  writeTokens(writer, FileNaming::kTokens, FileNaming::tokenName);
  writer.endObject();
  return writer.take();
}

std::string serializeLocationConventionPreview(const LocationConventionPreview& preview) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("pattern", preview.pattern)
      .member("faulty", preview.faulty)
      .member("described", preview.described);
  writer.key("sample");
  // Without a sample the value is null, not an object with empty texts, so a client can tell no
  // sample from a blank one.
  if (preview.sample) {
    writer.beginObject()
        .member("location", preview.sample->location)
        .member("sublocation", preview.sample->sublocation)
        .member("contracted", preview.sample->contracted)
        .endObject();
  } else {
    writer.null();
  }
  writeTokens(writer, LocationConvention::kTokens, LocationConvention::tokenName);
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
