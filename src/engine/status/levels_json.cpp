#include "engine/status/levels_json.hpp"

#include <optional>

#include "engine/status/health_json.hpp"
#include "engine/status/json_text_buffer.hpp"

namespace zx4::JSONSerializer {
namespace {

// Room that one object needs at most: its keys plus numbers of at most 32
// characters each (the gate word is added to a track's room).
constexpr std::size_t kChannelRoom = 128;
constexpr std::size_t kTrackRoom = 448;
constexpr std::size_t kBusRoom = 384;
// A fixed-decimal number: up to 309 digits before the point for a finite
// double, then the point and the decimals.
constexpr std::size_t kFixedRoom = 320;

void writeChannel(JsonTextBuffer& b, const ChannelMetering& channel) {
  b.literal("{\"channel\":");
  b.integer(channel.channel);
  b.literal(",\"peakDB\":");
  b.level(channel.peakDB);
  b.literal(",\"rmsDB\":");
  b.level(channel.rmsDB);
  b.character('}');
}

void writeTrack(JsonTextBuffer& b, const TrackMetering& track) {
  b.literal("{\"trackId\":");
  b.unsignedInteger(track.trackId);
  b.literal(",\"peak\":");
  b.level(track.peakDB);
  b.literal(",\"rms\":");
  b.level(track.rmsDB);
  b.literal(",\"truePeak\":");
  b.level(track.truePeakDB);
  if (track.ppmDB) {
    b.literal(",\"ppm\":");
    b.level(*track.ppmDB);
  }
  if (track.peakHoldDB) {
    b.literal(",\"peakHold\":");
    b.level(*track.peakHoldDB);
  }
  b.literal(",\"clip\":");
  b.boolean(track.clip);
  b.literal(",\"trackState\":");
  b.unsignedInteger(track.trackState);
  b.literal(",\"thresholdExceeded\":");
  b.boolean(track.thresholdExceeded);
  b.literal(",\"gateState\":\"");
  b.text(track.gateState);
  b.literal("\",\"recordingDurationSeconds\":");
  b.floating(track.recordingDurationSeconds);
  b.character('}');
}

void writeBus(JsonTextBuffer& b, const BusMetering& bus) {
  b.literal("{\"slot\":");
  b.unsignedInteger(bus.slot);
  b.literal(",\"peakL\":");
  b.level(bus.peakLDB);
  b.literal(",\"peakR\":");
  b.level(bus.peakRDB);
  b.literal(",\"rmsL\":");
  b.level(bus.rmsLDB);
  b.literal(",\"rmsR\":");
  b.level(bus.rmsRDB);
  b.literal(",\"masterGain\":");
  b.level(bus.masterGain);
  b.literal(",\"masterMute\":");
  b.boolean(bus.masterMute);
  b.literal(",\"clip\":");
  b.boolean(bus.clip);
  b.character('}');
}

std::size_t channelRoom(const ChannelMetering&) { return kChannelRoom; }
std::size_t trackRoom(const TrackMetering& track) { return kTrackRoom + track.gateState.size(); }
std::size_t busRoom(const BusMetering&) { return kBusRoom; }

template <typename Element, typename Room, typename Write>
void writeArray(JsonTextBuffer& b, const std::vector<Element>& elements, Room room, Write write) {
  b.ensure(1);
  b.character('[');
  bool first = true;
  for (const Element& element : elements) {
    b.ensure(room(element) + 1);
    if (!first) b.character(',');
    first = false;
    write(b, element);
  }
  b.ensure(1);
  b.character(']');
}

void writeProcessCpu(JsonTextBuffer& b, std::optional<double> percent) {
  if (!percent) return b.literal("null");
  b.ensure(kFixedRoom);
  b.fixed(*percent, 1);
}

void writeCounters(JsonTextBuffer& b, const MeteringSnapshot& s) {
  b.ensure(1024);
  b.literal("{\"type\":\"levels\",\"samplesProcessed\":");
  b.unsignedInteger(s.samplesProcessed);
  b.literal(",\"cpuUsagePercent\":");
  b.floating(s.cpuUsagePercent);
  b.literal(",\"processCpuPercent\":");
  writeProcessCpu(b, s.processCpuPercent);
  b.ensure(1024);
  b.literal(",\"lastCallbackDurationMs\":");
  b.floating(s.lastCallbackDurationMs);
  b.literal(",\"maxCallbackDurationMs\":");
  b.floating(s.maxCallbackDurationMs);
  b.literal(",\"budgetMs\":");
  b.ensure(kFixedRoom);
  b.fixed(s.budgetMs, 2);
  b.ensure(1024);
  b.literal(",\"actualFramesPerCallback\":");
  b.unsignedInteger(s.actualFramesPerCallback);
  b.literal(",\"requestedBufferSize\":");
  b.unsignedInteger(s.requestedBufferSize);
  b.literal(",\"budgetOverrunCount\":");
  b.unsignedInteger(s.budgetOverrunCount);
  b.literal(",\"callbackCount\":");
  b.unsignedInteger(s.callbackCount);
  b.literal(",\"maxCallbackJitterMs\":");
  b.ensure(kFixedRoom);
  b.fixed(s.maxCallbackJitterMs, 2);
  b.ensure(1024);
  b.literal(",\"sampleTimeGapCount\":");
  b.unsignedInteger(s.sampleTimeGapCount);
  b.literal(",\"xrunCount\":");
  b.unsignedInteger(s.xrunCount);
}

// Embeds a small object written by a string-based writer.
void writeEmbedded(JsonTextBuffer& b, const std::string& json) {
  b.ensure(json.size());
  b.text(json);
}

}  // namespace

void appendChannelMetering(std::string& out, const ChannelMetering& channel) {
  JsonTextBuffer b(out);
  b.ensure(channelRoom(channel));
  writeChannel(b, channel);
}

void appendTrackMetering(std::string& out, const TrackMetering& track) {
  JsonTextBuffer b(out);
  b.ensure(trackRoom(track));
  writeTrack(b, track);
}

void appendBusMetering(std::string& out, const BusMetering& bus) {
  JsonTextBuffer b(out);
  b.ensure(busRoom(bus));
  writeBus(b, bus);
}

void appendChannelArray(std::string& out, const std::vector<ChannelMetering>& channels) {
  JsonTextBuffer b(out);
  writeArray(b, channels, channelRoom, writeChannel);
}

void appendTrackArray(std::string& out, const std::vector<TrackMetering>& tracks) {
  JsonTextBuffer b(out);
  writeArray(b, tracks, trackRoom, writeTrack);
}

void appendBusArray(std::string& out, const std::vector<BusMetering>& buses) {
  JsonTextBuffer b(out);
  writeArray(b, buses, busRoom, writeBus);
}

std::size_t estimatedLevelsLength(const MeteringSnapshot& s) {
  constexpr std::size_t kFixed = 2048;  // counters, window and health
  return kFixed + (s.inputs.size() + s.outputs.size()) * 64 + s.tracks.size() * 256 +
         s.buses.size() * 160;
}

std::string serialize(const MeteringSnapshot& snapshot) {
  std::string out;
  out.reserve(estimatedLevelsLength(snapshot));
  JsonTextBuffer b(out);
  writeCounters(b, snapshot);
  if (snapshot.windowed) {
    b.ensure(16);
    b.literal(",\"windowed\":");
    writeEmbedded(b, formatWindowed(*snapshot.windowed));
  }
  b.ensure(16);
  b.literal(",\"health\":");
  writeEmbedded(b, formatHealth(snapshot.health));
  b.ensure(32);
  b.literal(",\"channels\":{\"inputs\":");
  writeArray(b, snapshot.inputs, channelRoom, writeChannel);
  b.ensure(16);
  b.literal(",\"outputs\":");
  writeArray(b, snapshot.outputs, channelRoom, writeChannel);
  b.ensure(16);
  b.literal("},\"tracks\":");
  writeArray(b, snapshot.tracks, trackRoom, writeTrack);
  b.ensure(16);
  b.literal(",\"buses\":");
  writeArray(b, snapshot.buses, busRoom, writeBus);
  b.ensure(1);
  b.character('}');
  b.finish();
  return out;
}

std::string formatTrackMetering(const TrackMetering& track) {
  std::string out;
  appendTrackMetering(out, track);
  return out;
}

std::string formatBusMetering(const BusMetering& bus) {
  std::string out;
  appendBusMetering(out, bus);
  return out;
}

}  // namespace zx4::JSONSerializer
