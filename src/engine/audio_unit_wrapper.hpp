#pragma once
// The engine's holder of its output unit and of its private aggregate
// device. The unit exists only between a start's unit creation and the
// teardown, which alone stops and disposes it; this holder never does.

#include <memory>
#include <utility>

#include "devices/aggregate_device_manager.hpp"
#include "platform/output_unit.hpp"

namespace zx4 {

struct AudioUnitWrapper {
  explicit AudioUnitWrapper(std::shared_ptr<platform::AudioHardware> hardware)
      : aggregateManager(std::move(hardware)) {}

  std::unique_ptr<platform::OutputUnit> unit;
  AggregateDeviceManager aggregateManager;
};

}  // namespace zx4
