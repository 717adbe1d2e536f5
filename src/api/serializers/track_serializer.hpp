#pragma once
// The JSON text of tracks answered by the track routes and carried by the
// "track_created" state message: one track, the list, the result of a
// creation and one track's meter reading. Compact, keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/track.hpp"

namespace zx4::JSONSerializer {

// The ten members of a track, optional texts and the label written null;
// then "hwInputMissing" (true) while its label names no input, and
// "recordingError" (the sentence) while its failed start holds it armed.
std::string serializeTrack(const Track& track);

// {"tracks":[...],"count":N,"activeCount":M}; the tracks in the order given.
std::string serializeTracks(const std::vector<Track>& tracks, std::uint16_t activeCount);

// {"success":...} then "track" and "error" only when given.
std::string serializeTrackResult(bool success, const std::optional<Track>& track = std::nullopt,
                                 std::optional<std::string_view> error = std::nullopt);

// {"trackId":N,"peakDB":...,"rmsDB":...,"recording":...}; a level that is not
// finite is written -100.0.
std::string serializeTrackMetering(std::uint16_t trackId, float peakDB, float rmsDB, bool recording);

}  // namespace zx4::JSONSerializer
