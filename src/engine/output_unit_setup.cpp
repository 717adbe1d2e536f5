// The output unit's creation and set-up during a start. Nothing here undoes
// its own partial work: the roll-back's teardown releases what a failed
// start built.

#include <algorithm>
#include <utility>

#include "common/logging/log.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_configuration.hpp"
#include "devices/whole_number.hpp"
#include "engine/output_unit_setup.hpp"
#include "platform/audio_component.hpp"
#include "render/render_callback.hpp"

namespace zx4::output_unit {

namespace {

using platform::StreamDescription;

// 32-bit float, packed, one buffer per channel; a count of 0 asks for 2.
StreamDescription clientFormat(double sampleRate, std::uint32_t channels) {
  // With non-interleaved audio the byte counts describe one channel's buffer, not the whole frame:
  // a float is 4 bytes, so 2 channels and 10 channels both give 4 bytes per frame. A packet of
  // linear PCM is a single frame, which makes bytesPerPacket equal to bytesPerFrame.
  StreamDescription format;
  format.sampleRate = sampleRate;
  format.formatID = platform::kFormatLinearPCM;
  format.formatFlags = platform::FormatFlag::isFloat | platform::FormatFlag::isPacked |
                       platform::FormatFlag::isNonInterleaved;
  format.bytesPerPacket = 4;
  format.framesPerPacket = 1;
  format.bytesPerFrame = 4;
  format.channelsPerFrame = channels == 0 ? 2 : channels;
  format.bitsPerChannel = 32;
  return format;
}

// Adds in 64 bits and caps the result, since 4294967290 + 10 would wrap to 4 in 32 bits and ask
// for far too few channels. Here it gives 4294967295.
std::uint32_t saturatingSum(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, UINT32_MAX));
}

// Declared early because prepareDevice and configure use these two before their definitions, which
// stand in a second unnamed namespace block further down. Both blocks are the same namespace
// within this source file.
void enableInput(platform::OutputUnit& unit);
void configureStreamFormats(platform::OutputUnit& unit, std::uint32_t inputChannels,
                            std::uint32_t outputChannels, double rate);

}  // namespace

// Finds the component, then makes an instance of it, and throws if either step fails, so a
// returned pointer is never null.
std::unique_ptr<platform::OutputUnit> create(std::shared_ptr<platform::AudioHardware> hardware) {
  Log::audio().debug("Looking for HAL Output component...");
  const platform::ComponentDescription wanted{platform::ComponentCode::outputType,
                                              platform::ComponentCode::halOutputSubType,
                                              platform::ComponentCode::systemManufacturer, 0, 0};
  // The search borrows the hardware and must come before newComponentInstance, which takes the
  // shared pointer by move and leaves it empty here.
  const platform::AudioComponent* component = platform::findNextComponent(*hardware, nullptr, wanted);
  if (component == nullptr) {
    Log::audio().error("HAL Output component not found");
    throw AudioEngineError::componentNotFound();
  }
  Log::audio().debug("HAL Output component found");
  std::unique_ptr<platform::OutputUnit> unit;
  const auto status = platform::newComponentInstance(std::move(hardware), component, unit);
  // Checks the pointer as well as the status, so a success code without a unit is still treated as
  // a failure.
  if (status != platform::kStatusOk || !unit) {
    Log::audio().error("AudioComponentInstanceNew failed", {{"status", status}});
    throw AudioEngineError::instanceCreationFailed(status);
  }
  return unit;
}

// First half of the device set-up: chooses the device and asks it for the wanted rate and buffer
// size. What the device really took is read back in configure, which needs the plan returned here.
// Input is enabled first, so a unit that refuses it throws before any aggregate has been built.
DevicePlan prepareDevice(platform::AudioHardware& hardware, platform::OutputUnit& unit,
                         AggregateDeviceManager& manager, std::uint32_t inputDeviceID,
                         std::uint32_t outputDeviceID, double sampleRate, std::uint32_t bufferSize) {
  Log::audio().debug("Configuring Audio Unit",
                     {{"inputDeviceID", inputDeviceID}, {"outputDeviceID", outputDeviceID}});
  enableInput(unit);
  DevicePlan plan;
  plan.runDevice = DeviceConfiguration::configureDevice(unit, manager, inputDeviceID, outputDeviceID,
                                                        sampleRate, bufferSize);
  // A run device of 0 means none was made current. The plan then carries no hardware settings, and
  // configure keeps the requested rate.
  if (plan.runDevice != 0) {
    plan.hardware = DeviceConfiguration::prepareHardwareSettings(hardware, plan.runDevice, manager.aggregateActive(),
                                                                 sampleRate, bufferSize);
  }
  return plan;
}

// Second half of the device set-up: settles the real rate, counts the channels, then gives the
// unit its formats. The order matters, because the formats are built from both the rate and the
// counts. The result is also what the render state is configured from, so the unit and the render
// side agree.
SetUp configure(platform::AudioHardware& hardware, platform::OutputUnit& unit, AggregateDeviceManager& manager,
                std::uint32_t inputDeviceID, std::uint32_t outputDeviceID, double sampleRate,
                const DevicePlan& plan) {
  SetUp setUp;
  setUp.runDevice = plan.runDevice;
  setUp.effectiveSampleRate = sampleRate;
  // Without hardware settings the effective rate stays at the requested one and the buffer size
  // keeps its default. With them the device's answer wins: if 96000 was asked and 48000 is read
  // back, everything after this uses 48000.
  if (plan.hardware) {
    const HardwareConfig config = DeviceConfiguration::readBackHardwareSettings(hardware, *plan.hardware);
    setUp.effectiveSampleRate = config.sampleRate;
    setUp.effectiveBufferSize = config.bufferSize;
    if (config.sampleRate != sampleRate) {
      Log::audio().info("Using effective sample rate from device",
                        {{"requested", wholePart(sampleRate)},
                         {"effective", wholePart(config.sampleRate)}});
    }
  }
  // Channels are counted on the device the unit really runs, which is its
  // default device when no device was made current.
  const std::uint32_t runDevice = setUp.runDevice != 0 ? setUp.runDevice : unit.currentDevice();
  setUp.layout = channelLayoutFor(hardware, inputDeviceID, outputDeviceID, runDevice, manager.aggregateActive());
  // Two different non-zero devices are the case where the input's channels may sit behind others,
  // so the offset is logged only then.
  if (inputDeviceID != 0 && outputDeviceID != 0 && inputDeviceID != outputDeviceID) {
    Log::audio().info("Aggregate input offset", {{"offset", setUp.layout.inputOffset},
                                                 {"outputDeviceInputs", setUp.layout.inputOffset}});
  }
  Log::audio().info("Device channels", {{"inputDeviceID", setUp.layout.countingInputDevice},
                                        {"outputDeviceID", setUp.layout.countingOutputDevice},
                                        {"inputChannels", setUp.layout.inputChannels},
                                        {"outputChannels", setUp.layout.outputChannels},
                                        {"inputOffset", setUp.layout.inputOffset}});
  Log::audio().debug("Configuring stream formats...");
  // The unit must deliver the channels ahead of the offset too, or the wanted ones would be cut
  // off: 8 input channels at offset 2 need a format of 10. Output has no offset and uses its plain
  // count.
  configureStreamFormats(unit, saturatingSum(setUp.layout.inputChannels, setUp.layout.inputOffset),
                         setUp.layout.outputChannels, setUp.effectiveSampleRate);
  Log::audio().debug("Stream formats configured");
  return setUp;
}

namespace {

// Throws on refusal, so a start goes no further with a unit that cannot capture.
void enableInput(platform::OutputUnit& unit) {
  Log::audio().debug("Enabling input on Audio Unit...");
  const auto status = unit.setProperty(platform::UnitProperty::enableIO, platform::UnitScope::input,
                                       platform::kInputElement, std::uint32_t{1});
  if (status != platform::kStatusOk) {
    Log::audio().error("EnableIO Input failed", {{"status", status}});
    throw AudioEngineError::propertyError(status, "EnableIO Input");
  }
  Log::audio().debug("Input enabled on Audio Unit");
}

// Each element has one side towards the device and one towards the engine, and both calls set the
// engine's side. That is why the input element is set on its output scope and the output element
// on its input scope. If the second call fails, the first format stays set on the unit.
void configureStreamFormats(platform::OutputUnit& unit, std::uint32_t inputChannels,
                            std::uint32_t outputChannels, double rate) {
  // Logs the count as it was passed in, so a count of 0 is logged as 0 although clientFormat asked
  // for 2 channels.
  const auto failed = [&](const char* message, platform::Status status, std::uint32_t channels) {
    Log::audio().error(message, {{"status", status}, {"channels", channels}, {"sampleRate", rate}});
  };
  // The format in which the captured input reaches the engine.
  auto status = unit.setProperty(platform::UnitProperty::streamFormat, platform::UnitScope::output,
                                 platform::kInputElement, clientFormat(rate, inputChannels));
  if (status != platform::kStatusOk) {
    failed("Failed to set input stream format", status, inputChannels);
    throw AudioEngineError::propertyError(status, "Stream Format Input");
  }
  // The format in which the engine supplies the output.
  status = unit.setProperty(platform::UnitProperty::streamFormat, platform::UnitScope::input,
                            platform::kOutputElement, clientFormat(rate, outputChannels));
  if (status != platform::kStatusOk) {
    failed("Failed to set output stream format", status, outputChannels);
    throw AudioEngineError::propertyError(status, "Stream Format Output");
  }
}

}  // namespace

// The unit is given a bare pointer to the render state, so that state must outlive the last
// callback. Setting the callback on the output element's input scope makes the unit pull its audio
// from the engine whenever the device needs more.
void setupRenderCallback(platform::OutputUnit& unit, render::RenderStateWrapper& renderState) {
  const platform::RenderCallbackStruct callback{&render::audioRenderCallback, renderState.state()};
  const auto status = unit.setProperty(platform::UnitProperty::setRenderCallback,
                                       platform::UnitScope::input, platform::kOutputElement, callback);
  if (status != platform::kStatusOk) throw AudioEngineError::propertyError(status, "Render Callback");
  Log::audio().debug("Render callback configured (pull model)");
}

// Prepares the unit without starting it, so no audio is requested yet. Device and formats belong
// before this call, as an initialized unit may refuse to change them.
void initialize(platform::OutputUnit& unit) {
  Log::audio().info("[start] step 7a: AudioUnitInitialize");
  const auto status = unit.initialize();
  if (status != platform::kStatusOk) {
    Log::audio().error("[start] step 7x: AudioUnitInitialize failed", {{"status", status}});
    throw AudioEngineError::initializationFailed(status);
  }
  Log::audio().info("[start] step 7b: AudioUnitInitialize OK");
}

void start(platform::OutputUnit& unit, render::RenderStateWrapper& renderState) {
  Log::audio().info("[start] step 14a: AudioOutputUnitStart");
  // Marked before the first callback can run, so nothing unpublished from
  // now on is reused before the grace period.
  renderState.setOutputUnitRunning(true);
  // If the start fails, the running flag set above stays true. It is cleared by tearDown or
  // release after they have stopped the unit, so the roll-back must go through one of them.
  const auto status = unit.start();
  if (status != platform::kStatusOk) {
    LogMetadata metadata{{"status", status}};
    // The log gets a refusal entry only when the unit gave a text, while the exception carries the
    // text even if it is empty.
    if (!unit.startRefusal().empty()) metadata.emplace_back("refusal", unit.startRefusal());
    Log::audio().error("[start] step 14x: AudioOutputUnitStart failed", metadata);
    throw AudioEngineError::startFailed(status, unit.startRefusal());
  }
  Log::audio().info("[start] step 14b: AudioOutputUnitStart OK");
}

}  // namespace zx4::output_unit
