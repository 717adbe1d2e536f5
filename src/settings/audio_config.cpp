#include "settings/audio_config.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {

AudioConfigFile decodeAudioConfigFile(const nlohmann::json& document) {
  const auto& object = JsonRead::object(document, "audio configuration file");
  AudioConfigFile file;
  file.version = JsonRead::requiredInteger<std::int64_t>(object, "version");
  const auto& config = JsonRead::object(JsonRead::required(object, "config"), "config");
  file.config.sampleRate = JsonRead::number(JsonRead::required(config, "sampleRate"), "sampleRate");
  file.config.bufferSize = JsonRead::requiredInteger<std::uint32_t>(config, "bufferSize");
  file.config.inputDeviceUID = JsonRead::optionalString(config, "inputDeviceUID");
  file.config.outputDeviceUID = JsonRead::optionalString(config, "outputDeviceUID");
  return file;
}

JsonNode encodeAudioConfigFile(const AudioConfigFile& file) {
  JsonNode config = JsonNode::object();
  config.set("sampleRate", file.config.sampleRate).set("bufferSize", file.config.bufferSize);
  if (file.config.inputDeviceUID) config.set("inputDeviceUID", *file.config.inputDeviceUID);
  if (file.config.outputDeviceUID) config.set("outputDeviceUID", *file.config.outputDeviceUID);
  JsonNode object = JsonNode::object();
  object.set("version", file.version).set("config", std::move(config));
  return object;
}

}  // namespace zx4
