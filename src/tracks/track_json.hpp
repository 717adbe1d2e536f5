#pragma once
// The keyed JSON form of a track. Neither "settings.json" nor the API uses
// it (they have forms of their own); it reads older track objects with
// defaults for every key but "id".

#include <nlohmann/json.hpp>

#include <string>

#include "common/typed_error.hpp"
#include "tracks/track.hpp"

namespace zx4 {

enum class TrackJsonErrorCase { invalidTrack };

class TrackJsonError : public TypedError<TrackJsonErrorCase> {
 public:
  explicit TrackJsonError(const std::string& reason)
      : TypedError(TrackJsonErrorCase::invalidTrack, "Invalid track: " + reason) {}
};

// Throws TrackJsonError when "id" is missing or not a 16-bit unsigned
// number, or a key holds a value of the wrong type. A missing or null
// "location" gives "Aud" with the id as sublocation, whatever "sublocation"
// says; "inputGain" falls back to the older "gain".
Track decodeTrack(const nlohmann::json& object);

// Keys in a fixed order; "gain" is never written, absent optionals are left out.
nlohmann::ordered_json encodeTrack(const Track& track);

}  // namespace zx4
