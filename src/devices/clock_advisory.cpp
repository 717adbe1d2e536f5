/*
 * Turns a pair of topologies into the operator's clock explanation by asking AggregatePlan::decide
 * and looking only at its kind and clocking. Two independent clocks lead to the cross-clock text
 * with both device labels; every other outcome ends in the fixed single-clock text.
 */
#include "devices/clock_advisory.hpp"

#include <exception>

#include "devices/aggregate_plan.hpp"

namespace zx4 {
namespace {

ClockAdvisory crossClockAdvisory(const DeviceTopology& input, const DeviceTopology& output) {
  const std::string in = "\"" + input.label() + "\"";
  const std::string out = "\"" + output.label() + "\"";
  ClockAdvisory advisory;
  advisory.crossClock = true;
  advisory.sharedSystemOutput = output.isBuiltIn;
  advisory.badge = "Two independent clocks";
  advisory.message =
      in + " (input) and " + out +
      " (output) are not locked to a common clock, so the aggregate has to compensate the drift "
      "between them. The input stays the master clock \u2014 recorded audio is never resampled "
      "\u2014 and only the monitoring output goes through the HAL resampler.";
  // The built-in output adds a second paragraph, matching the sharedSystemOutput flag set above.
  // Both read isBuiltIn, so the flag and the text must change together.
  if (output.isBuiltIn) {
    advisory.message +=
        "\n\n" + out +
        " is the built-in output of this computer, which is shared with the system: notifications, alerts and "
        "any other running app play through it too. That is a far more likely cause of clicks "
        "than clock drift \u2014 rule it out first.";
  }
  advisory.reminder = "Only the monitoring output " + out + " is drift-compensated \u2014 the input " +
                      in + " is the master clock and is never resampled.";
  return advisory;
}

}  // namespace

// The message stays empty and both flags stay false; only the badge and the reminder are filled.
ClockAdvisory ClockAdvisory::singleClock() {
  ClockAdvisory advisory;
  advisory.badge = "Single clock";
  advisory.reminder =
      "One clock governs capture and monitoring, so nothing is resampled and no drift has to be "
      "compensated.";
  return advisory;
}

ClockAdvisory ClockAdvisory::evaluate(const DeviceTopology& input, const DeviceTopology& output) {
  AggregatePlan plan;
  // A refused pair, such as an aggregate with an unrelated device, makes decide throw. Catching it
  // here means a caller gets an advisory for such a pair instead of an exception.
  try {
    plan = AggregatePlan::decide(input, output);
  } catch (const std::exception&) {
    return singleClock();
  }
  // A reused device and an aggregate on one clock domain both run without drift compensation, so
  // they share the single-clock answer.
  if (plan.kind != AggregatePlan::Kind::createAggregate ||
      plan.clocking == AggregateClocking::sharedClockDomain) {
    return singleClock();
  }
  return crossClockAdvisory(input, output);
}

}  // namespace zx4
