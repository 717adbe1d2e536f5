#pragma once
// The wanted device configuration kept in "audio-config.json". No range rule:
// checking a rate or buffer size against the devices is the callers' work.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "settings/json_node.hpp"

namespace zx4 {

struct AudioConfig {
  double sampleRate = 48000.0;  // Hz
  std::uint32_t bufferSize = 512;  // frames
  std::optional<std::string> inputDeviceUID;
  std::optional<std::string> outputDeviceUID;

  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

struct AudioConfigFile {
  std::int64_t version = 1;
  AudioConfig config;

  friend bool operator==(const AudioConfigFile&, const AudioConfigFile&) = default;
};

AudioConfigFile decodeAudioConfigFile(const nlohmann::json& document);
JSONNode encodeAudioConfigFile(const AudioConfigFile& file);

}  // namespace zx4
