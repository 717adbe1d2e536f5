#pragma once
// The location a track has when none was chosen: "Aud", with the track id
// written with at least two digits as sublocation (7 is "07", 100 is "100").

#include <cstdint>
#include <string>
#include <string_view>

namespace zx4 {

inline constexpr std::string_view kDefaultLocation = "Aud";

inline std::string defaultSublocation(std::uint16_t id) {
  const std::string digits = std::to_string(id);
  return id < 10 ? "0" + digits : digits;
}

}  // namespace zx4
