/*
 * Builds the live-state messages and the engine-configuration object as JSON text. The full state
 * nests the reports and settings by embedding what their own serializers return, while plain
 * status values are written directly. Sample rates pass through a saturating conversion first,
 * since they are held as floating point but sent as integers. The small one-key builders at the
 * end serve callers that announce a single change.
 */
#include "api/live/state_messages.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "api/live/report_serializers.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "common/json/json_writer.hpp"
#include "devices/device_json.hpp"

namespace zx4::JSONSerializer {
namespace {

// The integer part of a rate, saturated to 64 bits; none when not finite.
std::optional<std::int64_t> wholePart(double value) {
  // Must come first: NaN fails both range comparisons below and would reach the cast, whose result
  // is then undefined.
  if (!std::isfinite(value)) return std::nullopt;
  // The bound is 2^63, one above the largest 64-bit integer, which a double cannot hold exactly.
  // Hence the test is >=, as casting 2^63 itself would overflow. Values inside the range lose
  // their fraction toward zero: 44100.7 gives 44100.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// An integer member has no null: a rate that is not finite is written 0.
std::int64_t wholeOrZero(double value) { return wholePart(value).value_or(0); }

}  // namespace

std::string serializeFullState(const EngineStatus& status) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("type", "state")
      .member("running", status.running)
      .member("starting", status.starting)
      .member("stopReason", engineStopReasonText(status.stopReason));
  if (status.stopDetail) writer.member("stopDetail", *status.stopDetail);
  writer.member("monitoringEnabled", status.monitoringEnabled).member("autoArmOnBoot", status.autoArmOnBoot);
  // The nested values go in through raw() because they are already JSON; member() would write them
  // as quoted strings.
  writer.key("bootArm").raw(serializeBootArmReport(status.bootArm));
  // The status holds only the list of conditions, so it is wrapped in a report to suit the
  // serializer.
  writer.key("machine").raw(serializeMachineReport(MachineReport{status.machineConditions}));
  writer.key("supervision").raw(serializeSupervisionReport(status.supervision));
  writer.key("activity").raw(serializeActivityReport(status.activity));
  writer.key("fileCollisions").raw(serializeFileCollisionReport(status.fileCollisions));
  writer.key("trackNaming").raw(serializeTrackNamingReport(status.trackNaming));
  writer.key("clockAdvisory").raw(serializeClockAdvisory(status.clockAdvisory));
  writer.member("sampleRate", wholeOrZero(status.sampleRate))
      .member("bufferSize", status.bufferSize)
      .member("inputDeviceId", status.inputDeviceId)
      .member("outputDeviceId", status.outputDeviceId)
      .member("inputChannelCount", status.inputChannelCount)
      .member("outputChannelCount", status.outputChannelCount);
  writer.key("recording").raw(serializeRecordingSettings(status.recording));
  writer.key("metering").raw(serializeMeteringSettings(status.metering));
  writer.key("sync").raw(serializeSyncSettings(status.sync));
  writer.endObject();
  return writer.take();
}

std::string serializeStateChange(const json::Fields& fields) {
  json::JSONWriter writer;
  writer.beginObject().member("type", "state").fields(fields).endObject();
  return writer.take();
}

// Unlike the state messages this object has no "type" member. It shares the status keys with the
// full state, including the optional "stopDetail", and adds the two jitter values from the
// separate argument.
std::string serializeConfig(const EngineStatus& status, const MonitorJitterSettings& jitter) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("sampleRate", wholeOrZero(status.sampleRate))
      .member("bufferSize", status.bufferSize)
      .member("running", status.running)
      .member("starting", status.starting)
      .member("stopReason", engineStopReasonText(status.stopReason));
  if (status.stopDetail) writer.member("stopDetail", *status.stopDetail);
  writer.member("monitoringEnabled", status.monitoringEnabled)
      .member("inputChannelCount", status.inputChannelCount)
      .member("outputChannelCount", status.outputChannelCount)
      .member("jitterTargetMs", jitter.targetMs)
      .member("jitterMaxMs", jitter.maxMs)
      .endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer

namespace zx4 {

// The value must already be one complete JSON value, because it is placed without quoting or
// escaping; plain text belongs in stateTextMessage.
std::string stateMessage(std::string_view key, std::string_view value) {
  json::JSONWriter writer;
  writer.beginObject().member("type", "state").key(key).raw(value).endObject();
  return writer.take();
}

std::string stateTextMessage(std::string_view key, std::string_view text) {
  json::JSONWriter writer;
  writer.beginObject().member("type", "state").member(key, text).endObject();
  return writer.take();
}

}  // namespace zx4
