/*
 * Builds the refusals around aggregate devices, each in a static function that picks the case,
 * words the sentence and then fills in the fields belonging to that case; the other fields keep
 * their 0 or empty defaults. The two refusals of a device pair describe both devices in the
 * sentence and also keep both topologies, so a handler can read the details without parsing the
 * text.
 */
#include "devices/aggregate_device_error.hpp"

#include <vector>

namespace zx4 {
namespace {

std::string quoted(const DeviceTopology& device) { return "\"" + device.label() + "\""; }

// Names whichever of the two is an aggregate: if only the output is one and its label is Desk, the
// result is "Desk" is already an aggregate device. It has no full stop because
// aggregateAsSubDevice carries the sentence on with a comma.
std::string aggregateClause(const DeviceTopology& input, const DeviceTopology& output) {
  std::vector<std::string> aggregates;
  if (input.isAggregate) aggregates.push_back(quoted(input));
  if (output.isAggregate) aggregates.push_back(quoted(output));
  if (aggregates.size() == 2) {
    return aggregates[0] + " and " + aggregates[1] + " are already aggregate devices";
  }
  if (aggregates.size() == 1) return aggregates[0] + " is already an aggregate device";
  return "neither is an aggregate device";  // not raised by the plan
}

}  // namespace

AggregateDeviceError AggregateDeviceError::cannotGetInputUID(std::uint32_t inputDeviceID) {
  AggregateDeviceError error(AggregateDeviceErrorCase::cannotGetInputUID,
                             "Cannot get UID for input device " + std::to_string(inputDeviceID));
  error.deviceID_ = inputDeviceID;
  return error;
}

AggregateDeviceError AggregateDeviceError::cannotGetOutputUID(std::uint32_t outputDeviceID) {
  AggregateDeviceError error(AggregateDeviceErrorCase::cannotGetOutputUID,
                             "Cannot get UID for output device " + std::to_string(outputDeviceID));
  error.deviceID_ = outputDeviceID;
  return error;
}

AggregateDeviceError AggregateDeviceError::creationFailed(std::int32_t status) {
  AggregateDeviceError error(AggregateDeviceErrorCase::creationFailed,
                             "Failed to create aggregate device: OSStatus " + std::to_string(status));
  error.status_ = status;
  return error;
}

AggregateDeviceError AggregateDeviceError::aggregateAsSubDevice(const DeviceTopology& input,
                                                                const DeviceTopology& output) {
  AggregateDeviceError error(
      AggregateDeviceErrorCase::aggregateAsSubDevice,
      "Cannot combine input " + input.described() + " with output " + output.described() + ": " +
          aggregateClause(input, output) +
          ", and an aggregate device cannot become a sub-device of another aggregate. Use two "
          "physical devices, or select a single aggregate that already contains both the input "
          "and the output.");
  // Stored as copies, so the error stays usable after the caller's topologies are gone.
  error.input_ = input;
  error.output_ = output;
  return error;
}

// At least one of the two must be a server device: when the input is not one, the output is named
// without a further test. When both are, the input is named.
AggregateDeviceError AggregateDeviceError::serverDeviceWithOtherDevice(const DeviceTopology& input,
                                                                       const DeviceTopology& output) {
  // The server's kind is in the descriptions; the sentence names the device
  // alone, since a kind such as "PipeWire's JACK server" takes no article.
  const DeviceTopology& server = input.isServerDevice() ? input : output;
  AggregateDeviceError error(
      AggregateDeviceErrorCase::serverDeviceWithOtherDevice,
      "Cannot combine input " + input.described() + " with output " + output.described() + ": " + quoted(server) +
          " runs on its server's own clock, which no other device follows, so the two cannot be joined in an "
          "aggregate device. Use " + quoted(server) + " for both the input and the output, or two devices that no "
          "audio server serves.");
  error.input_ = input;
  error.output_ = output;
  return error;
}

}  // namespace zx4
