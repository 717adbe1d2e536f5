/*
 * Settles which device a start uses by testing the two topologies in a fixed order: reuse one
 * device that covers both, refuse pairs that cannot be combined, otherwise plan a new aggregate
 * from the two UIDs. Nothing here touches hardware or keeps state, so equal topologies give equal
 * plans. The text functions turn a rationale into its name and back, and both directions rest on
 * the same switch.
 */
#include "devices/aggregate_plan.hpp"

#include "devices/aggregate_device_error.hpp"

namespace zx4 {

// The UIDs stay empty and the clocking keeps its default, so the defaulted == tells such plans
// apart by device and rationale alone.
AggregatePlan AggregatePlan::useDevice(std::uint32_t deviceID, Rationale because) {
  AggregatePlan plan;
  plan.kind = Kind::useDevice;
  plan.deviceID = deviceID;
  plan.rationale = because;
  return plan;
}

AggregatePlan AggregatePlan::createAggregate(std::string inputUID, std::string outputUID,
                                             AggregateClocking clocking) {
  AggregatePlan plan;
  plan.kind = Kind::createAggregate;
  plan.inputUID = std::move(inputUID);
  plan.outputUID = std::move(outputUID);
  plan.clocking = clocking;
  return plan;
}

AggregatePlan AggregatePlan::decide(const DeviceTopology& input, const DeviceTopology& output) {
  if (input.deviceID == output.deviceID) return useDevice(input.deviceID, Rationale::sameDevice);
  // An aggregate that already holds the other device is used as it is. Both containment tests must
  // run before the refusal of aggregates below, which would otherwise reject these pairs too.
  if (input.isAggregate && input.contains(output)) {
    return useDevice(input.deviceID, Rationale::existingAggregateContainsOther);
  }
  if (output.isAggregate && output.contains(input)) {
    return useDevice(output.deviceID, Rationale::existingAggregateContainsOther);
  }
  if (input.isAggregate || output.isAggregate) {
    throw AggregateDeviceError::aggregateAsSubDevice(input, output);
  }
  if (input.isServerDevice() || output.isServerDevice()) {
    throw AggregateDeviceError::serverDeviceWithOtherDevice(input, output);
  }
  // Two physical devices always meet in a private aggregate: the output
  // device alone would never capture the input. On one clock domain the
  // aggregate needs no drift compensation.
  if (!input.uid) throw AggregateDeviceError::cannotGetInputUID(input.deviceID);
  if (!output.uid) throw AggregateDeviceError::cannotGetOutputUID(output.deviceID);
  // Domain 0 never counts as a match: domains 0 and 0 give independent clocks, 7 and 7 a shared
  // one.
  const bool sharedClock = input.clockDomain != 0 && input.clockDomain == output.clockDomain;
  return createAggregate(*input.uid, *output.uid,
                         sharedClock ? AggregateClocking::sharedClockDomain
                                     : AggregateClocking::independentClocks);
}

std::string_view rationaleText(AggregatePlan::Rationale rationale) {
  switch (rationale) {
    case AggregatePlan::Rationale::sameDevice: return "sameDevice";
    case AggregatePlan::Rationale::existingAggregateContainsOther:
      return "existingAggregateContainsOther";
    case AggregatePlan::Rationale::sharedClockDomain: return "sharedClockDomain";
  }
  return "sameDevice";
}

// A new rationale has to be added to this list as well as to the switch above, or its text comes
// back as nullopt.
std::optional<AggregatePlan::Rationale> rationaleFromText(std::string_view text) {
  for (const auto rationale : {AggregatePlan::Rationale::sameDevice,
                               AggregatePlan::Rationale::existingAggregateContainsOther,
                               AggregatePlan::Rationale::sharedClockDomain}) {
    if (rationaleText(rationale) == text) return rationale;
  }
  return std::nullopt;
}

}  // namespace zx4
