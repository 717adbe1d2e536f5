/*
 * Translates the wanted device configuration between its JSON document and the structs. Decoding
 * checks the outer object, takes the version, then reads the nested "config" object; encoding
 * builds the inner object first and moves it into the outer one.
 */
#include "settings/audio_config.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {

AudioConfigFile decodeAudioConfigFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "audio configuration file");
  AudioConfigFile file;
  // The number is only carried along: no version is compared or refused here.
  file.version = JSONRead::requiredInteger<std::int64_t>(object, "version");
  const auto& config = JSONRead::object(JSONRead::required(object, "config"), "config");
  file.config.sampleRate = JSONRead::number(JSONRead::required(config, "sampleRate"), "sampleRate");
  file.config.bufferSize = JSONRead::requiredInteger<std::uint32_t>(config, "bufferSize");
  file.config.inputDeviceUID = JSONRead::optionalString(config, "inputDeviceUID");
  file.config.outputDeviceUID = JSONRead::optionalString(config, "outputDeviceUID");
  return file;
}

JSONNode encodeAudioConfigFile(const AudioConfigFile& file) {
  JSONNode config = JSONNode::object();
  config.set("sampleRate", file.config.sampleRate).set("bufferSize", file.config.bufferSize);
  // An unset UID leaves its key out of the document, so the file then names no device for that
  // direction.
  if (file.config.inputDeviceUID) config.set("inputDeviceUID", *file.config.inputDeviceUID);
  if (file.config.outputDeviceUID) config.set("outputDeviceUID", *file.config.outputDeviceUID);
  JSONNode object = JSONNode::object();
  object.set("version", file.version).set("config", std::move(config));
  return object;
}

}  // namespace zx4
