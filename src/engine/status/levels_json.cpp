/*
 * Turns a metering snapshot into the levels message and offers its pieces to other writers. Small
 * element writers each emit one channel, track or bus object, writeArray runs them over a vector,
 * and serialize strings the counters, health and arrays together in a fixed key order. A single
 * writer is passed by reference through the calls, so the order of the calls is the order of the
 * keys, and each object opened must be closed by the same path.
 */
#include "engine/status/levels_json.hpp"

#include "engine/status/health_json.hpp"

namespace zx4::JSONSerializer {
namespace {

using json::JSONWriter;

void writeChannel(JSONWriter& writer, const ChannelMetering& channel) {
  writer.beginObject().member("channel", channel.channel);
  writer.key("peakDB").level(channel.peakDB).key("rmsDB").level(channel.rmsDB);
  writer.endObject();
}

// Levels go through level and not member, so that silence, which is minus infinity in the
// snapshot, comes out as -100.0 and not as null.
void writeTrack(JSONWriter& writer, const TrackMetering& track) {
  writer.beginObject().member("trackId", track.trackId);
  writer.key("peak").level(track.peakDB).key("rms").level(track.rmsDB).key("truePeak").level(track.truePeakDB);
  // The two ballistic values exist only after a MeteringProcessor has run over the track. Without
  // it their keys are left out altogether, not written as null.
  if (track.ppmDB) writer.key("ppm").level(*track.ppmDB);
  if (track.peakHoldDB) writer.key("peakHold").level(*track.peakHoldDB);
  writer.member("clip", track.clip)
      .member("trackState", track.trackState)
      .member("thresholdExceeded", track.thresholdExceeded)
      .member("gateState", track.gateState)
      .member("recordingDurationSeconds", track.recordingDurationSeconds)
      .endObject();
}

void writeBus(JSONWriter& writer, const BusMetering& bus) {
  writer.beginObject().member("slot", bus.slot);
  writer.key("peakL").level(bus.peakLDB).key("peakR").level(bus.peakRDB);
  writer.key("rmsL").level(bus.rmsLDB).key("rmsR").level(bus.rmsRDB);
  writer.key("masterGain").level(bus.masterGain);
  writer.member("masterMute", bus.masterMute).member("clip", bus.clip).endObject();
}

// An empty vector still gives an empty array, so the key written before it always has a value.
template <typename Element, typename Write>
void writeArray(JSONWriter& writer, const std::vector<Element>& elements, Write write) {
  writer.beginArray();
  for (const Element& element : elements) write(writer, element);
  writer.endArray();
}

// Expects an object that is already open and leaves it open for the members that follow. The
// budget and the jitter are cut to two decimals, so a budget of 10.6667 ms is written 10.67.
void writeCounters(JSONWriter& writer, const MeteringSnapshot& s) {
  writer.member("type", "levels");
  writeLoadMembers(writer, s);
  writer.key("budgetMs")
      .fixed(s.budgetMs, 2)
      .member("actualFramesPerCallback", s.actualFramesPerCallback)
      .member("requestedBufferSize", s.requestedBufferSize)
      .member("budgetOverrunCount", s.budgetOverrunCount)
      .member("callbackCount", s.callbackCount)
      .key("maxCallbackJitterMs")
      .fixed(s.maxCallbackJitterMs, 2)
      .member("sampleTimeGapCount", s.sampleTimeGapCount)
      .member("xrunCount", s.xrunCount);
}

}  // namespace

// Writes members only, with no braces, because the levels message and the status object both embed
// them in an object of their own.
void writeLoadMembers(JSONWriter& writer, const MeteringSnapshot& s) {
  writer.member("samplesProcessed", s.samplesProcessed).member("cpuUsagePercent", s.cpuUsagePercent);
  writer.key("processCpuPercent").fixed(s.processCpuPercent, 1);
  writer.member("lastCallbackDurationMs", s.lastCallbackDurationMs);
  writer.member("maxCallbackDurationMs", s.maxCallbackDurationMs);
}

void writeChannelArray(JSONWriter& writer, const std::vector<ChannelMetering>& channels) {
  writeArray(writer, channels, writeChannel);
}

void writeTrackArray(JSONWriter& writer, const std::vector<TrackMetering>& tracks) {
  writeArray(writer, tracks, writeTrack);
}

void writeBusArray(JSONWriter& writer, const std::vector<BusMetering>& buses) {
  writeArray(writer, buses, writeBus);
}

// Sizes the text from the element counts. Two inputs, two outputs, eight tracks and two buses give
// 2048 + 4 * 64 + 8 * 256 + 2 * 160 = 4672 characters. The result is only a reservation, not a
// limit on the message.
std::size_t estimatedLevelsLength(const MeteringSnapshot& s) {
  constexpr std::size_t kFixed = 2048;  // counters, window and health
  return kFixed + (s.inputs.size() + s.outputs.size()) * 64 + s.tracks.size() * 256 +
         s.buses.size() * 160;
}

std::string serialize(const MeteringSnapshot& snapshot) {
  std::string out;
  out.reserve(estimatedLevelsLength(snapshot));
  JSONWriter writer(out);
  writer.beginObject();
  writeCounters(writer, snapshot);
  // The key is written inside the condition, so a snapshot without a window has no "windowed"
  // member.
  if (snapshot.windowed) writeWindowed(writer.key("windowed"), *snapshot.windowed);
  writeHealth(writer.key("health"), snapshot.health);
  writer.key("channels").beginObject().key("inputs");
  writeChannelArray(writer, snapshot.inputs);
  writeChannelArray(writer.key("outputs"), snapshot.outputs);
  // The endObject here closes "channels", which makes "tracks" and "buses" members of the message
  // itself.
  writeTrackArray(writer.endObject().key("tracks"), snapshot.tracks);
  writeBusArray(writer.key("buses"), snapshot.buses);
  // The writer works on out by reference, so it is finished before the string is returned.
  writer.endObject().finish();
  return out;
}

std::string formatTrackMetering(const TrackMetering& track) {
  JSONWriter writer;
  writeTrack(writer, track);
  return writer.take();
}

std::string formatBusMetering(const BusMetering& bus) {
  JSONWriter writer;
  writeBus(writer, bus);
  return writer.take();
}

}  // namespace zx4::JSONSerializer
