/*
 * Checks the text of the full state, the config object and the small state changes. The expected
 * full state is assembled from the nested writers' own output, so the test pins member names,
 * order and joining without repeating the nested formats. State changes are built from a list of
 * key and value pairs, and one case passes a value of each kind the test covers through that path.
 * A compile-time check next to it keeps a vector of integers out of the value type.
 */
#include "api/live/state_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "api/live/report_serializers.hpp"
#include "api/serializers/settings_serializer.hpp"
#include "devices/device_json.hpp"

namespace zx4 {
namespace {

// Gives the members that are compared literally recognisable values. The rest, such as the device
// ids written as 0, stay at their defaults.
EngineStatus stoppedAfterDeviceLoss() {
  EngineStatus status;
  status.running = false;
  status.stopReason = EngineStopReason::deviceLost;
  status.sampleRate = 44100.0;
  status.bufferSize = 256;
  status.inputChannelCount = 8;
  status.outputChannelCount = 2;
  return status;
}

TEST(StateMessages, FullStateHasEveryMemberInOrder) {
  const auto status = stoppedAfterDeviceLoss();
  // Both names refer to the same object, so the nested reports read through either one match what
  // the writer is given.
  const auto& state = status;
  // The sample rate is a double here but is expected as 44100, without a decimal part, unlike the
  // recording settings' floating members.
  const std::string expected =
      R"({"type":"state","running":false,"starting":false,"stopReason":"deviceLost","monitoringEnabled":true,"autoArmOnBoot":false,)"
      R"("bootArm":)" + JSONSerializer::serializeBootArmReport(status.bootArm) +
      R"(,"machine":{"conditions":[]},"supervision":)" + JSONSerializer::serializeSupervisionReport(status.supervision) +
      R"(,"activity":)" + JSONSerializer::serializeActivityReport(status.activity) +
      R"(,"fileCollisions":)" + JSONSerializer::serializeFileCollisionReport(state.fileCollisions) +
      R"(,"trackNaming":)" + JSONSerializer::serializeTrackNamingReport(state.trackNaming) +
      R"(,"clockAdvisory":)" + JSONSerializer::serializeClockAdvisory(state.clockAdvisory) +
      R"(,"sampleRate":44100,"bufferSize":256,"inputDeviceId":0,"outputDeviceId":0,"inputChannelCount":8,)"
      R"("outputChannelCount":2,"recording":)" + JSONSerializer::serializeRecordingSettings(state.recording) +
      R"(,"metering":)" + JSONSerializer::serializeMeteringSettings(state.metering) +
      R"(,"sync":)" + JSONSerializer::serializeSyncSettings(state.sync) + "}";
  EXPECT_EQ(JSONSerializer::serializeFullState(state), expected);
}

TEST(StateMessages, ConfigObject) {
  // The two jitter members come from the second argument, 50 as target and 150 as maximum; the
  // others are read from the status.
  EXPECT_EQ(JSONSerializer::serializeConfig(stoppedAfterDeviceLoss(), MonitorJitterSettings{50, 150}),
            R"({"sampleRate":44100,"bufferSize":256,"running":false,"starting":false,"stopReason":"deviceLost",)"
            R"("monitoringEnabled":true,"inputChannelCount":8,"outputChannelCount":2,"jitterTargetMs":50,)"
            R"("jitterMaxMs":150})");
}

// A member of a type no writer knows does not compile.
static_assert(!std::is_constructible_v<json::FieldValue, std::vector<int>>);

TEST(StateMessages, StateChangeWritesEachSupportedType) {
  // An empty list still yields a valid message that carries the type alone.
  EXPECT_EQ(JSONSerializer::serializeStateChange({}), R"({"type":"state"})");
  // The text literal is a deliberate case: a character pointer converts implicitly to bool, so a
  // wrong overload would write true instead of "plain". The signed, unsigned and floating values
  // check that each keeps its sign and fraction.
  const json::Fields fields{{"saving", true},
                           {"count", std::uint16_t{7}},
                           {"offset", std::int64_t{-3}},
                           {"gain", -6.5f},
                           {"sampleRate", 44100.9},
                           {"stopReason", std::string("line\nfeed")},
                           {"label", "plain"},
                           {"missing", json::Null{}},
                           {"broken", std::nan("")}};
  // Members follow the order of the list. JSON has no NaN, so "broken" becomes null, the same text
  // as the explicit null before it.
  EXPECT_EQ(JSONSerializer::serializeStateChange(fields),
            R"({"type":"state","saving":true,"count":7,"offset":-3,"gain":-6.5,"sampleRate":44100.9,)"
            R"("stopReason":"line\nfeed","label":"plain","missing":null,"broken":null})");
}

}  // namespace
}  // namespace zx4
