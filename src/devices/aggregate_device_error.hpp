#pragma once
// The refusals of the device plan and of aggregate creation.

#include <cstdint>
#include <optional>
#include <string>

#include "common/typed_error.hpp"
#include "devices/device_topology.hpp"

namespace zx4 {

enum class AggregateDeviceErrorCase {
  cannotGetInputUID,
  cannotGetOutputUID,
  creationFailed,
  aggregateAsSubDevice,
  serverDeviceWithOtherDevice,
};

class AggregateDeviceError : public TypedError<AggregateDeviceErrorCase> {
 public:
  // A device pair that cannot be combined is the request's fault; a failed
  // creation is the system's.
  HTTPStatus httpStatus() const noexcept override {
    if (kind() == AggregateDeviceErrorCase::creationFailed) return HTTPStatuses::internalServerError;
    return HTTPStatuses::badRequest;
  }

  static AggregateDeviceError cannotGetInputUID(std::uint32_t inputDeviceID);
  static AggregateDeviceError cannotGetOutputUID(std::uint32_t outputDeviceID);
  static AggregateDeviceError creationFailed(std::int32_t status);
  // The operator's sentence: which of the two is already an aggregate, and
  // what to choose instead.
  static AggregateDeviceError aggregateAsSubDevice(const DeviceTopology& input,
                                                   const DeviceTopology& output);
  // A server device paired with another device: which one runs on the
  // server's clock, and what to choose instead.
  static AggregateDeviceError serverDeviceWithOtherDevice(const DeviceTopology& input,
                                                          const DeviceTopology& output);

  std::uint32_t deviceID() const { return deviceID_; }
  std::int32_t status() const { return status_; }
  const std::optional<DeviceTopology>& input() const { return input_; }
  const std::optional<DeviceTopology>& output() const { return output_; }

 private:
  AggregateDeviceError(AggregateDeviceErrorCase kind, const std::string& message)
      : TypedError(kind, message) {}

  std::uint32_t deviceID_ = 0;
  std::int32_t status_ = 0;
  std::optional<DeviceTopology> input_;
  std::optional<DeviceTopology> output_;
};

}  // namespace zx4
