/*
 * Translates the engine-wide preferences between their JSON document and the structs, one helper
 * for each nested group. Decoding runs from the file object into "settings" and then into the
 * groups; a thrown decode error passes straight through, so no half-read settings reach the
 * caller. Encoding mirrors this from the inside out. The recording and jitter groups are handed to
 * their own decoders and encoders.
 */
#include "settings/global_settings.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// The values fill MeteringSettings by position, so their order must match the order of its fields.
// All five are floats, so a swapped pair would still compile. A braced list is evaluated left to
// right, so the first faulty key in this order is the one reported.
MeteringSettings decodeMetering(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "metering");
  return {JSONRead::requiredFloat32(object, "ppmIntegrationTimeMs"), JSONRead::requiredFloat32(object, "ppmReleaseTimeMs"),
          JSONRead::requiredFloat32(object, "peakHoldTimeSec"), JSONRead::requiredFloat32(object, "peakHoldDecayDbSec"),
          JSONRead::requiredFloat32(object, "clipHoldTimeSec")};
}

SyncSettings decodeSync(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "sync");
  SyncSettings sync;
  sync.ntpServer = JSONRead::requiredString(object, "ntpServer");
  sync.ntpIntervalMinutes = JSONRead::requiredInteger<std::int64_t>(object, "ntpIntervalMinutes");
  sync.ntpEnabled = JSONRead::requiredBoolean(object, "ntpEnabled");
  return sync;
}

// A missing law falls back to equalPower, but a text that matches no law exactly is an error:
// "Linear" with a capital throws, as only "linear" is known.
PanLaw decodePanLaw(const nlohmann::json& object) {
  const auto text = JSONRead::optionalString(object, "panLaw");
  if (!text) return PanLaw::equalPower;
  const auto law = panLawFromText(*text);
  if (!law) throw JSONDecodeError("Value of \"panLaw\" names no pan law: " + *text);
  return *law;
}

// Starts from the struct's defaults, which matter only for the keys read as optional: without
// "autoArmOnBoot" it stays false, and without "monitorJitter" the jitter defaults stay. The other
// groups must be present.
GlobalSettings decodeSettings(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "settings");
  GlobalSettings settings;
  settings.monitoringEnabled = JSONRead::requiredBoolean(object, "monitoringEnabled");
  if (const auto* autoArm = JSONRead::optional(object, "autoArmOnBoot")) {
    settings.autoArmOnBoot = JSONRead::boolean(*autoArm, "autoArmOnBoot");
  }
  settings.metering = decodeMetering(JSONRead::required(object, "metering"));
  settings.recording = decodeRecordingSettings(JSONRead::required(object, "recording"));
  settings.sync = decodeSync(JSONRead::required(object, "sync"));
  settings.panLaw = decodePanLaw(object);
  if (const auto* jitter = JSONRead::optional(object, "monitorJitter")) {
    settings.monitorJitter = decodeMonitorJitterSettings(*jitter);
  }
  return settings;
}

// These keys must stay the same as those in decodeMetering, which requires all five; a renamed one
// would make the saved file fail to load.
JSONNode encodeMetering(const MeteringSettings& metering) {
  JSONNode object = JSONNode::object();
  object.set("ppmIntegrationTimeMs", metering.ppmIntegrationTimeMs)
      .set("ppmReleaseTimeMs", metering.ppmReleaseTimeMs)
      .set("peakHoldTimeSec", metering.peakHoldTimeSec)
      .set("peakHoldDecayDbSec", metering.peakHoldDecayDbSec)
      .set("clipHoldTimeSec", metering.clipHoldTimeSec);
  return object;
}

JSONNode encodeSync(const SyncSettings& sync) {
  JSONNode object = JSONNode::object();
  object.set("ntpServer", sync.ntpServer).set("ntpIntervalMinutes", sync.ntpIntervalMinutes).set("ntpEnabled", sync.ntpEnabled);
  return object;
}

}  // namespace

GlobalSettingsFile decodeGlobalSettingsFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "global settings file");
  GlobalSettingsFile file;
  file.version = JSONRead::requiredInteger<std::int64_t>(object, "version");
  file.settings = decodeSettings(JSONRead::required(object, "settings"));
  return file;
}

// Writes every key, including those the decoder may find missing, so a saved file spells out
// values that were only defaults when it was read. The version is written as held in the struct.
JSONNode encodeGlobalSettingsFile(const GlobalSettingsFile& file) {
  const GlobalSettings& settings = file.settings;
  JSONNode object = JSONNode::object();
  object.set("monitoringEnabled", settings.monitoringEnabled)
      .set("autoArmOnBoot", settings.autoArmOnBoot)
      .set("metering", encodeMetering(settings.metering))
      .set("recording", encodeRecordingSettings(settings.recording))
      .set("sync", encodeSync(settings.sync))
      .set("panLaw", panLawText(settings.panLaw))
      .set("monitorJitter", encodeMonitorJitterSettings(settings.monitorJitter));
  JSONNode root = JSONNode::object();
  root.set("version", file.version).set("settings", std::move(object));
  return root;
}

}  // namespace zx4
