#pragma once
// The JSON text of the metering snapshot: the "levels" message of the levels
// channel, and the track, bus and channel arrays that it and the status and
// channels objects contain. Written key by key in a fixed order through one
// writer into one reserved string: no general-purpose encoder runs 30 times
// a second per client. Non-finite levels are written -100.0, any other
// non-finite number null.

#include <string>
#include <vector>

#include "common/json/json_writer.hpp"
#include "engine/status/metering_snapshot.hpp"

namespace zx4::JSONSerializer {

std::string serialize(const MeteringSnapshot& snapshot);  // the "levels" message
std::string formatTrackMetering(const TrackMetering& track);
std::string formatBusMetering(const BusMetering& bus);

// The members both the levels message and the status object carry, from
// samplesProcessed to maxCallbackDurationMs (the process CPU with one
// decimal).
void writeLoadMembers(json::JSONWriter& writer, const MeteringSnapshot& snapshot);

// Compact arrays of the metering objects, for writers that embed them.
void writeChannelArray(json::JSONWriter& writer, const std::vector<ChannelMetering>& channels);
void writeTrackArray(json::JSONWriter& writer, const std::vector<TrackMetering>& tracks);
void writeBusArray(json::JSONWriter& writer, const std::vector<BusMetering>& buses);

// A generous estimate of the levels message's length, to reserve once.
std::size_t estimatedLevelsLength(const MeteringSnapshot& snapshot);

}  // namespace zx4::JSONSerializer
