#pragma once
// The JSON text of the metering snapshot: the "levels" message of the levels
// channel, and the track, bus and channel objects that it and the status and
// channels objects contain. Written key by key in a fixed order into one
// reserved string: no general-purpose encoder runs 30 times a second per
// client. Non-finite levels are written -100.0, any other non-finite number
// null.

#include <string>
#include <vector>

#include "engine/status/metering_snapshot.hpp"

namespace zx4::JSONSerializer {

std::string serialize(const MeteringSnapshot& snapshot);  // the "levels" message
std::string formatTrackMetering(const TrackMetering& track);
std::string formatBusMetering(const BusMetering& bus);

// The same objects appended to `out`, for writers that embed them.
void appendTrackMetering(std::string& out, const TrackMetering& track);
void appendBusMetering(std::string& out, const BusMetering& bus);
void appendChannelMetering(std::string& out, const ChannelMetering& channel);
// Compact arrays, elements separated by a single comma.
void appendChannelArray(std::string& out, const std::vector<ChannelMetering>& channels);
void appendTrackArray(std::string& out, const std::vector<TrackMetering>& tracks);
void appendBusArray(std::string& out, const std::vector<BusMetering>& buses);

// A generous estimate of the levels message's length, to reserve once.
std::size_t estimatedLevelsLength(const MeteringSnapshot& snapshot);

}  // namespace zx4::JSONSerializer
