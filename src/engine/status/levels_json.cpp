#include "engine/status/levels_json.hpp"

#include "engine/status/health_json.hpp"
#include "engine/status/json_number_forms.hpp"

namespace zx4::JSONSerializer {
namespace {

using namespace NumberForms;

template <typename Element, typename AppendElement>
void appendArray(std::string& out, const std::vector<Element>& elements, AppendElement append) {
  out += '[';
  bool first = true;
  for (const Element& element : elements) {
    if (!first) out += ',';
    first = false;
    append(out, element);
  }
  out += ']';
}

void appendLevelsCounters(std::string& out, const MeteringSnapshot& s) {
  out += "{\"type\":\"levels\",\"samplesProcessed\":";
  appendUnsigned(out, s.samplesProcessed);
  out += ",\"cpuUsagePercent\":";
  appendFloat(out, s.cpuUsagePercent);
  out += ",\"processCpuPercent\":";
  appendOneDecimalOrNull(out, s.processCpuPercent);
  out += ",\"lastCallbackDurationMs\":";
  appendDouble(out, s.lastCallbackDurationMs);
  out += ",\"maxCallbackDurationMs\":";
  appendDouble(out, s.maxCallbackDurationMs);
  out += ",\"budgetMs\":";
  appendTwoDecimals(out, s.budgetMs);
  out += ",\"actualFramesPerCallback\":";
  appendUnsigned(out, s.actualFramesPerCallback);
  out += ",\"requestedBufferSize\":";
  appendUnsigned(out, s.requestedBufferSize);
  out += ",\"budgetOverrunCount\":";
  appendUnsigned(out, s.budgetOverrunCount);
  out += ",\"callbackCount\":";
  appendUnsigned(out, s.callbackCount);
  out += ",\"maxCallbackJitterMs\":";
  appendTwoDecimals(out, s.maxCallbackJitterMs);
  out += ",\"sampleTimeGapCount\":";
  appendUnsigned(out, s.sampleTimeGapCount);
  out += ",\"xrunCount\":";
  appendUnsigned(out, s.xrunCount);
}

}  // namespace

void appendChannelMetering(std::string& out, const ChannelMetering& channel) {
  out += "{\"channel\":";
  appendInteger(out, channel.channel);
  out += ",\"peakDB\":";
  appendLevel(out, channel.peakDB);
  out += ",\"rmsDB\":";
  appendLevel(out, channel.rmsDB);
  out += '}';
}

void appendTrackMetering(std::string& out, const TrackMetering& track) {
  out += "{\"trackId\":";
  appendUnsigned(out, track.trackId);
  out += ",\"peak\":";
  appendLevel(out, track.peakDB);
  out += ",\"rms\":";
  appendLevel(out, track.rmsDB);
  out += ",\"truePeak\":";
  appendLevel(out, track.truePeakDB);
  if (track.ppmDB) {
    out += ",\"ppm\":";
    appendLevel(out, *track.ppmDB);
  }
  if (track.peakHoldDB) {
    out += ",\"peakHold\":";
    appendLevel(out, *track.peakHoldDB);
  }
  out += ",\"clip\":";
  appendBool(out, track.clip);
  out += ",\"trackState\":";
  appendUnsigned(out, track.trackState);
  out += ",\"thresholdExceeded\":";
  appendBool(out, track.thresholdExceeded);
  out += ",\"gateState\":\"";
  out += track.gateState;
  out += "\",\"recordingDurationSeconds\":";
  appendFloat(out, track.recordingDurationSeconds);
  out += '}';
}

void appendBusMetering(std::string& out, const BusMetering& bus) {
  out += "{\"slot\":";
  appendUnsigned(out, bus.slot);
  out += ",\"peakL\":";
  appendLevel(out, bus.peakLDB);
  out += ",\"peakR\":";
  appendLevel(out, bus.peakRDB);
  out += ",\"rmsL\":";
  appendLevel(out, bus.rmsLDB);
  out += ",\"rmsR\":";
  appendLevel(out, bus.rmsRDB);
  out += ",\"masterGain\":";
  appendLevel(out, bus.masterGain);
  out += ",\"masterMute\":";
  appendBool(out, bus.masterMute);
  out += ",\"clip\":";
  appendBool(out, bus.clip);
  out += '}';
}

void appendChannelArray(std::string& out, const std::vector<ChannelMetering>& channels) {
  appendArray(out, channels, appendChannelMetering);
}

void appendTrackArray(std::string& out, const std::vector<TrackMetering>& tracks) {
  appendArray(out, tracks, appendTrackMetering);
}

void appendBusArray(std::string& out, const std::vector<BusMetering>& buses) {
  appendArray(out, buses, appendBusMetering);
}

std::size_t estimatedLevelsLength(const MeteringSnapshot& s) {
  constexpr std::size_t kFixed = 2048;  // counters, window and health
  return kFixed + (s.inputs.size() + s.outputs.size()) * 56 + s.tracks.size() * 240 +
         s.buses.size() * 150;
}

std::string serialize(const MeteringSnapshot& snapshot) {
  std::string out;
  out.reserve(estimatedLevelsLength(snapshot));
  appendLevelsCounters(out, snapshot);
  if (snapshot.windowed) {
    out += ",\"windowed\":";
    appendWindowed(out, *snapshot.windowed);
  }
  out += ",\"health\":";
  appendHealth(out, snapshot.health);
  out += ",\"channels\":{\"inputs\":";
  appendChannelArray(out, snapshot.inputs);
  out += ",\"outputs\":";
  appendChannelArray(out, snapshot.outputs);
  out += "},\"tracks\":";
  appendTrackArray(out, snapshot.tracks);
  out += ",\"buses\":";
  appendBusArray(out, snapshot.buses);
  out += '}';
  return out;
}

std::string formatTrackMetering(const TrackMetering& track) {
  std::string out;
  out.reserve(256);
  appendTrackMetering(out, track);
  return out;
}

std::string formatBusMetering(const BusMetering& bus) {
  std::string out;
  out.reserve(160);
  appendBusMetering(out, bus);
  return out;
}

}  // namespace zx4::JSONSerializer
