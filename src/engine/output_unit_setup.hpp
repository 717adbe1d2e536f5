#pragma once
// The output unit's creation and set-up during a start, one part of the
// engine's output-unit control: plain steps over the unit, each throwing
// AudioEngineError (or the device layer's error) when it fails. The start
// orders them and rolls back; nothing here undoes its own partial work.

#include <cstdint>
#include <memory>
#include <optional>

#include "devices/aggregate_device_manager.hpp"
#include "devices/device_configuration.hpp"
#include "engine/channel_layout.hpp"
#include "platform/output_unit.hpp"
#include "render/render_state_wrapper.hpp"

namespace zx4::output_unit {

// What the unit's set-up found: the channels, the rate the device really
// runs at and the device made current (0 when none was).
struct SetUp {
  ChannelLayout layout;
  double effectiveSampleRate = 0;
  std::uint32_t effectiveBufferSize = 0;  // as the device read it back
  std::uint32_t runDevice = 0;
};

// A new unit on `hardware`.
std::unique_ptr<platform::OutputUnit> create(std::shared_ptr<platform::AudioHardware> hardware);

// The device the unit drives, chosen and made current, with its rate set and
// the buffer size to ask of it; none of it waits on an audio server.
struct DevicePlan {
  std::uint32_t runDevice = 0;  // 0 when no device was made current
  std::optional<HardwarePlan> hardware;
};
// Enables input, makes the device plan current, applies the rate asked for
// and works out the buffer size to write (DeviceConfiguration::writeBufferSize,
// which the start runs off the control strand).
DevicePlan prepareDevice(platform::AudioHardware& hardware, platform::OutputUnit& unit,
                         AggregateDeviceManager& manager, std::uint32_t inputDeviceID,
                         std::uint32_t outputDeviceID, double sampleRate, std::uint32_t bufferSize);
// Once the buffer size is written: reads back what the device runs, works out
// the channel layout and sets both client formats.
SetUp configure(platform::AudioHardware& hardware, platform::OutputUnit& unit, AggregateDeviceManager& manager,
                std::uint32_t inputDeviceID, std::uint32_t outputDeviceID, double sampleRate,
                const DevicePlan& plan);
// Installs the render callback with the render state as its context.
void setupRenderCallback(platform::OutputUnit& unit, render::RenderStateWrapper& renderState);
void initialize(platform::OutputUnit& unit);
// Marks the unit running in the render state before the first callback.
void start(platform::OutputUnit& unit, render::RenderStateWrapper& renderState);

}  // namespace zx4::output_unit
