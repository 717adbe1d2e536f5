/*
 * Checks how an input and an output device turn into a plan: reuse one device, create an aggregate
 * from both, or refuse with an AggregateDeviceError. Small builders make DeviceTopology values in
 * memory, so decide() runs on plain data. One table compares the plans it returns, a second the
 * kind and exact sentence of its refusals. The last test covers the device description quoted in
 * those sentences and the text form of the rationale.
 */
#include "devices/aggregate_plan.hpp"

#include <gtest/gtest.h>

#include "devices/aggregate_device_error.hpp"

namespace zx4 {
namespace {

using Rationale = AggregatePlan::Rationale;

// Leaves isAggregate, subDeviceUIDs and serverKind at the DeviceTopology defaults; the two
// builders below start from this one and overwrite them. Name and UID are optional because
// refusals are also tested for devices that lack them. The default clock domain 0 means unknown:
// two devices at 0 are not taken to share a clock.
DeviceTopology physical(std::uint32_t id, std::optional<std::string> name,
                        std::optional<std::string> uid, std::uint32_t clock = 0) {
  DeviceTopology device;
  device.deviceID = id;
  device.name = std::move(name);
  device.uid = std::move(uid);
  device.clockDomain = clock;
  return device;
}

// The sub-devices are given as UIDs, not device ids, since decide() looks for the other device's
// UID among them. The clock domain stays 0.
DeviceTopology aggregate(std::uint32_t id, std::optional<std::string> name, std::string uid,
                         std::vector<std::string> subDevices) {
  DeviceTopology device = physical(id, std::move(name), std::move(uid));
  device.isAggregate = true;
  device.subDeviceUIDs = std::move(subDevices);
  return device;
}

// The server kind appears in refusal sentences where other devices show "physical" or "aggregate".
DeviceTopology jackServer(std::uint32_t id, std::string name, std::string uid) {
  DeviceTopology device = physical(id, std::move(name), std::move(uid), 0x4A000001);
  device.serverKind = "JACK server";
  return device;
}

const DeviceTopology micX = physical(40, "Mic X", "mic");
const DeviceTopology speakers = physical(41, "Speakers", "spk");
// Lists the UID of speakers but not that of micX, so pairing it with micX would need an aggregate
// inside an aggregate.
const DeviceTopology studioMix = aggregate(77, "Studio Mix", "mix", {"spk", "other"});

TEST(AggregatePlan, DecisionTable) {
  struct Row {
    const char* why;
    DeviceTopology input;
    DeviceTopology output;
    AggregatePlan expected;
  };
  // Identity is settled before membership: device 9 paired with itself is used as it is, although
  // it is an aggregate. When 77 and 78 list each other, 77 is chosen because it is the input. For
  // two separate physical devices the clock domains pick the clocking: 5 and 6 give
  // independentClocks, 5 and 5 give sharedClockDomain, and 0 and 0 must equal the default clocking
  // of createAggregate().
  const Row rows[] = {
      {"same device, even an aggregate without UID", aggregate(9, "Agg", "", {}),
       aggregate(9, "Agg", "", {}), AggregatePlan::useDevice(9, Rationale::sameDevice)},
      {"input aggregate holds the output", aggregate(77, "A", "a", {"spk"}), speakers,
       AggregatePlan::useDevice(77, Rationale::existingAggregateContainsOther)},
      {"output aggregate holds the input", micX, aggregate(78, "B", "b", {"mic"}),
       AggregatePlan::useDevice(78, Rationale::existingAggregateContainsOther)},
      {"each holds the other: the input wins", aggregate(77, "A", "a", {"b"}),
       aggregate(78, "B", "b", {"a"}),
       AggregatePlan::useDevice(77, Rationale::existingAggregateContainsOther)},
      {"a JACK server both ways", jackServer(60, "JACK (default)", "jack:default"),
       jackServer(60, "JACK (default)", "jack:default"), AggregatePlan::useDevice(60, Rationale::sameDevice)},
      {"two clocks", physical(1, "In", "in", 5), physical(2, "Out", "out", 6),
       AggregatePlan::createAggregate("in", "out", AggregateClocking::independentClocks)},
      {"clock domains 0 and 0 never count as shared", physical(1, "In", "in", 0),
       physical(2, "Out", "out", 0), AggregatePlan::createAggregate("in", "out")},
      {"one clock domain still needs an aggregate, without drift compensation",
       physical(1, "In", "in", 5), physical(2, "Out", "out", 5),
       AggregatePlan::createAggregate("in", "out", AggregateClocking::sharedClockDomain)},
  };
  // The rows share one assertion line, so the text in why tells which of them failed.
  for (const auto& row : rows) EXPECT_EQ(AggregatePlan::decide(row.input, row.output), row.expected) << row.why;
}

TEST(AggregatePlan, RefusalSentences) {
  struct Row {
    DeviceTopology input;
    DeviceTopology output;
    AggregateDeviceErrorCase kind;
    std::string sentence;
  };
  const std::string tail =
      ", and an aggregate device cannot become a sub-device of another aggregate. Use two physical "
      "devices, or select a single aggregate that already contains both the input and the output.";
  const std::string jackTail =
      " runs on its server's own clock, which no other device follows, so the two cannot be joined in an "
      "aggregate device. Use \"JACK (default)\" for both the input and the output, or two devices that no audio "
      "server serves.";
  const DeviceTopology jack = jackServer(60, "JACK (default)", "jack:default");
  // The rows also fix the order of the checks. Mic X without a UID against Studio Mix is still
  // refused for the aggregate, so that check precedes the UID check. A missing output UID gives
  // the same error for domains 5 and 6 as for 5 and 5, because both pairs would need a new
  // aggregate built from UIDs.
  const Row rows[] = {
      {jack, speakers, AggregateDeviceErrorCase::serverDeviceWithOtherDevice,
       "Cannot combine input \"JACK (default)\" (device 60, JACK server) with output \"Speakers\" (device 41, "
       "physical): \"JACK (default)\"" + jackTail},
      {micX, jack, AggregateDeviceErrorCase::serverDeviceWithOtherDevice,
       "Cannot combine input \"Mic X\" (device 40, physical) with output \"JACK (default)\" (device 60, JACK "
       "server): \"JACK (default)\"" + jackTail},
      {micX, studioMix, AggregateDeviceErrorCase::aggregateAsSubDevice,
       "Cannot combine input \"Mic X\" (device 40, physical) with output \"Studio Mix\" (device 77, "
       "aggregate): \"Studio Mix\" is already an aggregate device" + tail},
      {aggregate(76, std::nullopt, "x", {}), studioMix, AggregateDeviceErrorCase::aggregateAsSubDevice,
       "Cannot combine input \"device 76\" (device 76, aggregate) with output \"Studio Mix\" (device "
       "77, aggregate): \"device 76\" and \"Studio Mix\" are already aggregate devices" + tail},
      {physical(40, "Mic X", std::nullopt), studioMix, AggregateDeviceErrorCase::aggregateAsSubDevice,
       "Cannot combine input \"Mic X\" (device 40, physical) with output \"Studio Mix\" (device 77, "
       "aggregate): \"Studio Mix\" is already an aggregate device" + tail},
      {physical(40, "Mic X", std::nullopt, 1), speakers, AggregateDeviceErrorCase::cannotGetInputUID,
       "Cannot get UID for input device 40"},
      {physical(40, "Mic X", "mic", 5), physical(41, "S", std::nullopt, 6),
       AggregateDeviceErrorCase::cannotGetOutputUID, "Cannot get UID for output device 41"},
      {physical(40, "Mic X", "mic", 5), physical(41, "S", std::nullopt, 5),
       AggregateDeviceErrorCase::cannotGetOutputUID, "Cannot get UID for output device 41"},
  };
  for (const auto& row : rows) {
    try {
      AggregatePlan::decide(row.input, row.output);
      // Reached when decide() returns a plan instead of throwing. ADD_FAILURE lets the loop go on
      // to the next row, where FAIL would leave the test.
      ADD_FAILURE() << row.sentence;
    } catch (const AggregateDeviceError& error) {
      EXPECT_EQ(error.kind(), row.kind);
      EXPECT_EQ(error.what(), row.sentence);
    }
  }
}

TEST(AggregatePlan, DescriptionsAndRationaleTexts) {
  EXPECT_EQ(micX.described(), "\"Mic X\" (device 40, physical)");
  EXPECT_EQ(physical(12, std::nullopt, "u").described(), "\"device 12\" (device 12, physical)");
  EXPECT_EQ(rationaleText(Rationale::existingAggregateContainsOther), "existingAggregateContainsOther");
  EXPECT_EQ(rationaleFromText("sharedClockDomain"), Rationale::sharedClockDomain);
  // Parsing is case-sensitive, and an unknown text gives nullopt rather than an exception.
  EXPECT_EQ(rationaleFromText("SameDevice"), std::nullopt);
  EXPECT_STREQ(AggregateDeviceError::creationFailed(-67).what(),
               "Failed to create aggregate device: OSStatus -67");
}

}  // namespace
}  // namespace zx4
