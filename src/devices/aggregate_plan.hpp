#pragma once
// The per-start decision of which one device the output unit drives: an
// existing device that serves both directions, or a private aggregate built
// from the two. A pure function of the two device descriptions, shared by the
// start, the clock advisory and the clock-advisory route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_topology.hpp"

namespace zx4 {

// Whether the two devices of a new aggregate run on one clock.
enum class AggregateClocking {
  // The input is the clock master and the output is drift-compensated.
  independentClocks,
  // One clock domain: the input is the master and nothing is compensated.
  sharedClockDomain,
};

struct AggregatePlan {
  enum class Kind { useDevice, createAggregate };
  enum class Rationale { sameDevice, existingAggregateContainsOther, sharedClockDomain };

  Kind kind = Kind::useDevice;
  // useDevice
  std::uint32_t deviceID = 0;
  Rationale rationale = Rationale::sameDevice;
  // createAggregate
  std::string inputUID;
  std::string outputUID;
  AggregateClocking clocking = AggregateClocking::independentClocks;

  static AggregatePlan useDevice(std::uint32_t deviceID, Rationale because);
  static AggregatePlan createAggregate(std::string inputUID, std::string outputUID,
                                       AggregateClocking clocking = AggregateClocking::independentClocks);

  // Throws AggregateDeviceError (cannotGetInputUID, cannotGetOutputUID,
  // aggregateAsSubDevice, serverDeviceWithOtherDevice).
  static AggregatePlan decide(const DeviceTopology& input, const DeviceTopology& output);

  friend bool operator==(const AggregatePlan&, const AggregatePlan&) = default;
};

std::string_view rationaleText(AggregatePlan::Rationale rationale);
std::optional<AggregatePlan::Rationale> rationaleFromText(std::string_view text);

}  // namespace zx4
