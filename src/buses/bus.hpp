#pragma once
// The mix-bus records: a bus, the tracks sent to it (sources) and its outputs
// (consumers). Plain values, copied freely; the bus store keeps the list and
// the bus service edits it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/uuid.hpp"

namespace zx4 {

// What an edit may ask of a bus: the render core mixes tracks 1-256 and
// routes at most 16 consumers of one bus.
namespace BusLimits {
inline constexpr std::uint16_t maxTrackId = 256;
inline constexpr std::size_t maxConsumers = 16;
}  // namespace BusLimits

enum class SendPosition { preFader, postFader };

constexpr std::string_view sendPositionText(SendPosition position) {
  return position == SendPosition::preFader ? "preFader" : "postFader";
}

// Exact and case-sensitive; any other text gives none.
constexpr std::optional<SendPosition> sendPositionFromText(std::string_view text) {
  if (text == "preFader") return SendPosition::preFader;
  if (text == "postFader") return SendPosition::postFader;
  return std::nullopt;
}

enum class ConsumerType { hwOut, websocketPcm };

constexpr std::string_view consumerTypeText(ConsumerType type) {
  return type == ConsumerType::hwOut ? "hwOut" : "websocketPcm";
}

constexpr std::optional<ConsumerType> consumerTypeFromText(std::string_view text) {
  if (text == "hwOut") return ConsumerType::hwOut;
  if (text == "websocketPcm") return ConsumerType::websocketPcm;
  return std::nullopt;
}

// A track sent to a bus.
struct BusSource {
  UUID id;
  std::uint16_t trackId = 1;  // 1-based; its render slot is TrackSlot::fromTrackId(trackId)
  float gain = 0.0f;          // dB, 0 = unity
  float pan = 0.0f;           // -1 left ... 1 right
  bool mute = false;
  bool solo = false;
  bool enabled = true;  // a disabled send stays listed but is not mixed
  SendPosition position = SendPosition::postFader;

  friend bool operator==(const BusSource&, const BusSource&) = default;
};

// Hardware output channels, named by output label ids.
struct HWOutConfig {
  std::vector<UUID> hwOutputLabelIds;
  std::uint8_t busChannel = 0;  // first bus channel sent, 0-based

  friend bool operator==(const HWOutConfig&, const HWOutConfig&) = default;
};

// A PCM stream to browsers.
struct WebSocketPcmConfig {
  std::string clientId;  // a session's id text; empty for the monitor bus's "Browser"

  friend bool operator==(const WebSocketPcmConfig&, const WebSocketPcmConfig&) = default;
};

// Its case always matches the consumer's type: both come from one choice.
using ConsumerConfig = std::variant<HWOutConfig, WebSocketPcmConfig>;

// An output of a bus.
struct Consumer {
  UUID id;
  std::string name;
  ConsumerType type = ConsumerType::hwOut;
  bool enabled = true;
  ConsumerConfig config;

  friend bool operator==(const Consumer&, const Consumer&) = default;
};

struct Bus {
  UUID id;
  std::string name;
  std::optional<std::string> color;  // such as "#7db46c"
  std::uint8_t channelCount = 2;      // 1 mixes mono, anything else stereo
  std::vector<BusSource> sources;
  float masterGain = 0.0f;  // dB, 0 = unity
  bool masterMute = false;
  std::vector<Consumer> consumers;
  bool isProtected = false;         // the monitor bus ("protected" in JSON)
  std::optional<UUID> sessionId;    // set on a monitoring session's private bus

  friend bool operator==(const Bus&, const Bus&) = default;
};

// The document of "buses.json".
struct BusesFile {
  std::int64_t version = 3;
  std::vector<Bus> buses;

  friend bool operator==(const BusesFile&, const BusesFile&) = default;
};

}  // namespace zx4
