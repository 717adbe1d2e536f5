#pragma once
// One edit of a bus or of a send, the unit of every bus update, and what it
// means to the render core. A list of changes is applied in order (a later
// change of a field wins) and costs at most one render action: the strongest
// effect of its members.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buses/bus.hpp"

namespace zx4 {

// Ordered: none < hot < full.
enum class SyncEffect : std::uint8_t {
  none,  // the render core is not concerned
  hot,   // written straight into the bus's render slot
  full,  // the render core's buses are synchronised again from the store
};

namespace BusChanges {
struct Name {
  std::string value;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Color {
  std::optional<std::string> value;  // none clears it
  friend bool operator==(const Color&, const Color&) = default;
};
struct ChannelCount {
  std::uint8_t value = 2;
  friend bool operator==(const ChannelCount&, const ChannelCount&) = default;
};
struct MasterGain {
  float value = 0.0f;  // dB
  friend bool operator==(const MasterGain&, const MasterGain&) = default;
};
struct MasterMute {
  bool value = false;
  friend bool operator==(const MasterMute&, const MasterMute&) = default;
};
struct Protected {
  bool value = false;
  friend bool operator==(const Protected&, const Protected&) = default;
};
}  // namespace BusChanges

using BusChange = std::variant<BusChanges::Name, BusChanges::Color, BusChanges::ChannelCount,
                               BusChanges::MasterGain, BusChanges::MasterMute, BusChanges::Protected>;

namespace BusSourceChanges {
struct Gain {
  float value = 0.0f;  // dB
  friend bool operator==(const Gain&, const Gain&) = default;
};
struct Pan {
  float value = 0.0f;  // clamped to -1...1 when applied
  friend bool operator==(const Pan&, const Pan&) = default;
};
struct Mute {
  bool value = false;
  friend bool operator==(const Mute&, const Mute&) = default;
};
struct Solo {
  bool value = false;
  friend bool operator==(const Solo&, const Solo&) = default;
};
struct Enabled {
  bool value = true;
  friend bool operator==(const Enabled&, const Enabled&) = default;
};
struct Position {
  SendPosition value = SendPosition::postFader;
  friend bool operator==(const Position&, const Position&) = default;
};
}  // namespace BusSourceChanges

using BusSourceChange = std::variant<BusSourceChanges::Gain, BusSourceChanges::Pan, BusSourceChanges::Mute,
                                     BusSourceChanges::Solo, BusSourceChanges::Enabled, BusSourceChanges::Position>;

SyncEffect syncEffect(const BusChange& change);
SyncEffect syncEffect(const BusSourceChange& change);
// The strongest effect of the list; none for an empty list.
SyncEffect combinedEffect(const std::vector<BusChange>& changes);
SyncEffect combinedEffect(const std::vector<BusSourceChange>& changes);

Bus applied(Bus bus, const std::vector<BusChange>& changes);
BusSource applied(BusSource source, const std::vector<BusSourceChange>& changes);

// The value of the last change of that kind in the list, if any.
std::optional<std::string> lastName(const std::vector<BusChange>& changes);
std::optional<float> lastMasterGain(const std::vector<BusChange>& changes);
std::optional<bool> lastMasterMute(const std::vector<BusChange>& changes);

}  // namespace zx4
