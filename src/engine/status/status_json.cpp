/*
 * Writes the engine status and the channels object as indented JSON around the compact arrays that
 * the levels writers supply. Both serialize functions reserve an estimate, write through one
 * writer in a fixed key order and finish it before returning the string. The load members, arrays
 * and health come from shared functions, so a change there also changes the levels message.
 */
#include "engine/status/status_json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/json/json_writer.hpp"
#include "engine/status/health_json.hpp"
#include "engine/status/levels_json.hpp"

namespace zx4::JSONSerializer {
namespace {

using json::JSONWriter;
using json::Layout;

// The fraction dropped, saturated to the 64-bit range; 0 when not a number.
std::int64_t wholePart(double value) {
  // 2^63 is exact as a double, but the largest 64-bit integer, 2^63 - 1, is not.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  // Equality has to saturate here, because 2^63 itself does not fit and converting it would be
  // undefined. The lower test is strict, because -2^63 does fit.
  if (whole >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

// Adds members to the object the caller has opened. The budget is written as a plain member here,
// without the two-decimal rounding of the levels message.
void writeStatusCounters(JSONWriter& writer, const EngineStatus& status) {
  const MeteringSnapshot& s = status.snapshot;
  writer.member("running", status.running).member("monitoringEnabled", status.monitoringEnabled);
  writeLoadMembers(writer, s);
  writer.member("budgetOverrunCount", s.budgetOverrunCount);
  writer.member("actualFramesPerCallback", s.actualFramesPerCallback);
  writer.member("requestedBufferSize", s.requestedBufferSize).member("budgetMs", s.budgetMs);
}

void writeConfig(JSONWriter& writer, const EngineStatus& status) {
  // The rate is written as an integer, so 48000.0 appears as 48000 and a fraction is dropped.
  writer.beginObject(Layout::indented).member("sampleRate", wholePart(status.sampleRate));
  writer.member("bufferSize", status.bufferSize);
  writer.member("inputDeviceId", status.inputDeviceId).member("outputDeviceId", status.outputDeviceId);
  writer.member("inputChannelCount", status.inputChannelCount);
  writer.member("outputChannelCount", status.outputChannelCount).endObject();
}

}  // namespace

std::string serialize(const EngineStatus& status) {
  const MeteringSnapshot& s = status.snapshot;
  std::string out;
  // The levels estimate covers the shared parts; the extra 512 characters leave room for what only
  // the status carries, such as the config object.
  out.reserve(estimatedLevelsLength(s) + 512);
  JSONWriter writer(out);
  writer.beginObject(Layout::indented);
  writeStatusCounters(writer, status);
  writer.key("channels").beginObject(Layout::indented);
  writeChannelArray(writer.key("inputs"), s.inputs);
  writeChannelArray(writer.key("outputs"), s.outputs);
  writer.endObject();
  writeTrackArray(writer.key("tracks"), s.tracks);
  writeBusArray(writer.key("buses"), s.buses);
  writeHealth(writer.key("health"), s.health);
  writeConfig(writer.key("config"), status);
  writer.endObject().finish();
  return out;
}

std::string serializeChannels(const MeteringSnapshot& snapshot) {
  std::string out;
  // Two inputs and two outputs reserve 4 * 56 + 128 = 352 characters.
  out.reserve((snapshot.inputs.size() + snapshot.outputs.size()) * 56 + 128);
  JSONWriter writer(out);
  writer.beginObject(Layout::indented);
  writeChannelArray(writer.key("inputs"), snapshot.inputs);
  writeChannelArray(writer.key("outputs"), snapshot.outputs);
  // The counts are the lengths of the arrays just written, so they always match them and are 0 for
  // the empty lists of a stopped engine. The config object of the status takes its counts from the
  // status instead.
  writer.member("inputChannelCount", snapshot.inputs.size())
      .member("outputChannelCount", snapshot.outputs.size())
      .endObject()
      .finish();
  return out;
}

}  // namespace zx4::JSONSerializer
