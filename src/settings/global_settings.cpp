#include "settings/global_settings.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

MeteringSettings decodeMetering(const nlohmann::json& value) {
  const auto& object = JsonRead::object(value, "metering");
  return {JsonRead::requiredFloat32(object, "ppmIntegrationTimeMs"), JsonRead::requiredFloat32(object, "ppmReleaseTimeMs"),
          JsonRead::requiredFloat32(object, "peakHoldTimeSec"), JsonRead::requiredFloat32(object, "peakHoldDecayDbSec"),
          JsonRead::requiredFloat32(object, "clipHoldTimeSec")};
}

SyncSettings decodeSync(const nlohmann::json& value) {
  const auto& object = JsonRead::object(value, "sync");
  SyncSettings sync;
  sync.ntpServer = JsonRead::requiredString(object, "ntpServer");
  sync.ntpIntervalMinutes = JsonRead::requiredInteger<std::int64_t>(object, "ntpIntervalMinutes");
  sync.ntpEnabled = JsonRead::requiredBoolean(object, "ntpEnabled");
  return sync;
}

PanLaw decodePanLaw(const nlohmann::json& object) {
  const auto text = JsonRead::optionalString(object, "panLaw");
  if (!text) return PanLaw::equalPower;
  const auto law = panLawFromText(*text);
  if (!law) throw JsonDecodeError("Value of \"panLaw\" names no pan law: " + *text);
  return *law;
}

GlobalSettings decodeSettings(const nlohmann::json& value) {
  const auto& object = JsonRead::object(value, "settings");
  GlobalSettings settings;
  settings.monitoringEnabled = JsonRead::requiredBoolean(object, "monitoringEnabled");
  if (const auto* autoArm = JsonRead::optional(object, "autoArmOnBoot")) {
    settings.autoArmOnBoot = JsonRead::boolean(*autoArm, "autoArmOnBoot");
  }
  settings.metering = decodeMetering(JsonRead::required(object, "metering"));
  settings.recording = decodeRecordingSettings(JsonRead::required(object, "recording"));
  settings.sync = decodeSync(JsonRead::required(object, "sync"));
  settings.panLaw = decodePanLaw(object);
  if (const auto* jitter = JsonRead::optional(object, "monitorJitter")) {
    settings.monitorJitter = decodeMonitorJitterSettings(*jitter);
  }
  return settings;
}

JsonNode encodeMetering(const MeteringSettings& metering) {
  JsonNode object = JsonNode::object();
  object.set("ppmIntegrationTimeMs", metering.ppmIntegrationTimeMs)
      .set("ppmReleaseTimeMs", metering.ppmReleaseTimeMs)
      .set("peakHoldTimeSec", metering.peakHoldTimeSec)
      .set("peakHoldDecayDbSec", metering.peakHoldDecayDbSec)
      .set("clipHoldTimeSec", metering.clipHoldTimeSec);
  return object;
}

JsonNode encodeSync(const SyncSettings& sync) {
  JsonNode object = JsonNode::object();
  object.set("ntpServer", sync.ntpServer).set("ntpIntervalMinutes", sync.ntpIntervalMinutes).set("ntpEnabled", sync.ntpEnabled);
  return object;
}

}  // namespace

GlobalSettingsFile decodeGlobalSettingsFile(const nlohmann::json& document) {
  const auto& object = JsonRead::object(document, "global settings file");
  GlobalSettingsFile file;
  file.version = JsonRead::requiredInteger<std::int64_t>(object, "version");
  file.settings = decodeSettings(JsonRead::required(object, "settings"));
  return file;
}

JsonNode encodeGlobalSettingsFile(const GlobalSettingsFile& file) {
  const GlobalSettings& settings = file.settings;
  JsonNode object = JsonNode::object();
  object.set("monitoringEnabled", settings.monitoringEnabled)
      .set("autoArmOnBoot", settings.autoArmOnBoot)
      .set("metering", encodeMetering(settings.metering))
      .set("recording", encodeRecordingSettings(settings.recording))
      .set("sync", encodeSync(settings.sync))
      .set("panLaw", panLawText(settings.panLaw))
      .set("monitorJitter", encodeMonitorJitterSettings(settings.monitorJitter));
  JsonNode root = JsonNode::object();
  root.set("version", file.version).set("settings", std::move(object));
  return root;
}

}  // namespace zx4
