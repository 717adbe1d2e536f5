#pragma once
// The names label detection gives channels: the device's own channel names
// where they say something, otherwise "In 1", "Out 2" and so on; bare channel
// numbers get a short form of the device name in front.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx4::HWLabelNaming {

// A channel name of its own is kept; an absent or empty one becomes the
// prefix and the 1-based channel number; a bare number is preceded by the
// short device name when there is one.
std::string buildDisplayName(const std::optional<std::string>& channelName,
                             const std::optional<std::string>& deviceName, std::uint32_t index,
                             std::string_view prefix);

// The device name without the first listed prefix that leaves something
// ("USB Audio" gives "Audio"); otherwise the name itself when it has at most
// 16 characters, else its first 14 characters followed by "..". Characters
// are user-perceived characters.
std::string shortenDeviceName(std::string_view deviceName);

// An optional "+" or "-" and one or more digits 0-9, nothing else, with a
// value that fits a signed 64-bit integer.
bool isDecimalInteger(std::string_view text);

}  // namespace zx4::HWLabelNaming
