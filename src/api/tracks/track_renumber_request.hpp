#pragma once
// The body of POST "/api/tracks/renumber": {"trackIds":[...]}.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zx4 {

struct TrackRenumberRequest {
  // In the order sent, repeats kept: the engine sorts and de-duplicates.
  std::vector<std::uint16_t> trackIds;

  // None unless the body is one JSON object whose "trackIds" is an array of
  // integers that fit 16 bits unsigned; other keys are ignored.
  static std::optional<TrackRenumberRequest> decode(std::string_view body);
};

}  // namespace zx4
