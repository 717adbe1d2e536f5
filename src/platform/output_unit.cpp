// The output unit's control side: properties, initialise, start, stop.

#include "platform/output_unit.hpp"

#include <algorithm>
#include <cmath>

namespace zx4::platform {
namespace {

// The flags are compared under a mask, so extra flags are accepted. The byte sizes are those of
// one channel, 4 whatever the channel count, because non-interleaved channels lie in separate
// buffers.
bool isFloatNonInterleaved(const StreamDescription& format) {
  constexpr std::uint32_t required =
      FormatFlag::isFloat | FormatFlag::isPacked | FormatFlag::isNonInterleaved;
  return format.formatID == kFormatLinearPCM && (format.formatFlags & required) == required &&
         format.bytesPerPacket == 4 && format.framesPerPacket == 1 && format.bytesPerFrame == 4 &&
         format.bitsPerChannel == 32 && format.channelsPerFrame > 0 &&
         std::isfinite(format.sampleRate) && format.sampleRate > 0.0;
}

}  // namespace

// currentDevice_ is read through the member because the parameter has been moved from by then;
// this relies on hardware_ being declared first.
OutputUnit::OutputUnit(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware)),
      currentDevice_(hardware_->defaultDevice(Selector::defaultOutputDevice)) {
  // The static entry gets back to this unit through `owner`, so the pointer handed out by
  // inputRenderer() is good for as long as the unit lives.
  input_.render = &OutputUnit::renderInputEntry;
  input_.owner = this;
}

// The order matters: the cycle reads the route and the buffers, so it must have ended before they
// are released.
OutputUnit::~OutputUnit() {
  halt();
  releaseResources();
}

Status OutputUnit::setProperty(UnitPropertyID property, UnitScopeID scope, UnitElement element,
                               const UnitPropertyData& value) {
  // An injected fault comes before any check of the arguments and leaves the unit unchanged.
  if (const auto fault = hardware_->takeUnitFault(UnitCall::setProperty, property, scope, element)) {
    return *fault;
  }
  switch (property) {
    case UnitProperty::enableIO: return setEnableIO(scope, element, value);
    case UnitProperty::currentDevice: return setCurrentDevice(scope, element, value);
    case UnitProperty::streamFormat: return setStreamFormat(scope, element, value);
    case UnitProperty::setRenderCallback: return setRenderCallbackProperty(scope, element, value);
    default: return UnitStatus::invalidProperty;
  }
}

Status OutputUnit::setEnableIO(UnitScopeID scope, UnitElement element,
                               const UnitPropertyData& value) {
  const auto* flag = std::get_if<std::uint32_t>(&value);
  if (flag == nullptr) return UnitStatus::invalidPropertyValue;
  // Whether input is enabled is read by the render cycle without a lock, so the flags are frozen
  // from initialise until uninitialise.
  if (initialized_) return UnitStatus::initialized;
  if (scope == UnitScope::input && element == kInputElement) {
    inputEnabled_ = *flag != 0;
    return kStatusOk;
  }
  if (scope == UnitScope::output && element == kOutputElement) {
    outputEnabled_ = *flag != 0;
    return kStatusOk;
  }
  return UnitStatus::invalidElement;
}

Status OutputUnit::setCurrentDevice(UnitScopeID scope, UnitElement element,
                                    const UnitPropertyData& value) {
  const auto* device = std::get_if<std::uint32_t>(&value);
  if (device == nullptr) return UnitStatus::invalidPropertyValue;
  if (scope != UnitScope::global || element != 0) return UnitStatus::invalidScope;
  if (initialized_) return UnitStatus::initialized;
  // An object without the alive property is taken not to be a device; the value of that property
  // is not looked at here, but in start().
  if (!hardware_->hasProperty(*device, {Selector::deviceIsAlive})) {
    return UnitStatus::invalidPropertyValue;
  }
  currentDevice_ = *device;
  return kStatusOk;
}

Status OutputUnit::setStreamFormat(UnitScopeID scope, UnitElement element,
                                   const UnitPropertyData& value) {
  const auto* format = std::get_if<StreamDescription>(&value);
  if (format == nullptr) return UnitStatus::invalidPropertyValue;
  if (!isFloatNonInterleaved(*format)) return UnitStatus::formatNotSupported;
  if (initialized_) return UnitStatus::initialized;
  // The scopes are crossed compared with enableIO: the client receives captured samples from the
  // output side of element 1 and supplies samples to the input side of element 0.
  if (scope == UnitScope::output && element == kInputElement) {
    inputFormat_ = *format;
    return kStatusOk;
  }
  if (scope == UnitScope::input && element == kOutputElement) {
    outputFormat_ = *format;
    return kStatusOk;
  }
  return UnitStatus::invalidElement;
}

Status OutputUnit::setRenderCallbackProperty(UnitScopeID scope, UnitElement element,
                                             const UnitPropertyData& value) {
  const auto* callback = std::get_if<RenderCallbackStruct>(&value);
  if (callback == nullptr) return UnitStatus::invalidPropertyValue;
  if (scope != UnitScope::input || element != kOutputElement) return UnitStatus::invalidElement;
  // Unlike the other properties, the callback may still change after initialise, but not while
  // running, since the cycle reads its two fields without synchronisation.
  if (isRunning()) return UnitStatus::initialized;
  callback_ = *callback;
  return kStatusOk;
}

Status OutputUnit::initialize() {
  if (const auto fault = hardware_->takeUnitFault(UnitCall::initialize)) return *fault;
  // A repeated initialise succeeds and keeps the existing route and buffers; new settings need an
  // uninitialise first.
  if (initialized_) return kStatusOk;
  DeviceRoute route;
  if (const Status status = hardware_->routeFor(currentDevice_, route); status != kStatusOk) {
    return status;
  }
  const auto range = hardware_->read<ValueRange>(currentDevice_, {Selector::bufferFrameSizeRange});
  // Sizes the buffers for the largest buffer the device may switch to, not just the current one,
  // within 4096 to 16384 frames. A current size of 512 with a range maximum of 1024 gives 4096; a
  // maximum of 8192 gives 8192; one of 32768 gives 16384.
  double largest = route.device->bufferFrameSize().load(std::memory_order_relaxed);
  if (range.succeeded() && std::isfinite(range.value->maximum)) {
    largest = std::max(largest, range.value->maximum);
  }
  const auto capacity = static_cast<std::uint32_t>(
      std::clamp<double>(largest, kMaximumFramesPerSlice, kFrameCapacityLimit));
  const std::uint32_t deviceOutputs = route.device->outputChannelCount();
  // Without a client format the channels follow the device, but at least 2: a device with 1 output
  // still gives the callback two buffers.
  const std::uint32_t channels =
      outputFormat_ ? outputFormat_->channelsPerFrame : std::max<std::uint32_t>(deviceOutputs, 2);
  // The size is loaded again and may have changed since the first load, so the minimum keeps the
  // zero fill inside the allocation.
  const auto framesInUse = std::min(capacity, route.device->bufferFrameSize().load(std::memory_order_relaxed));
  // The members change only from here on, after the steps that can return an error, so a failed
  // initialise leaves the unit uninitialised with its old state.
  route_ = std::move(route);
  allocateOutputBuffers(channels, capacity, framesInUse);
  initialized_ = true;
  return kStatusOk;
}

void OutputUnit::allocateOutputBuffers(std::uint32_t channels, std::uint32_t capacityFrames,
                                       std::uint32_t framesInUse) {
  capacityFrames_ = capacityFrames;
  outputStorage_.clear();
  outputStorage_.reserve(channels);
  outputChannels_.clear();
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    auto samples = std::make_unique_for_overwrite<float[]>(capacityFrames);
    std::fill_n(samples.get(), framesInUse, 0.0f);
    // The raw pointer is taken before the owner moves into the vector; the samples themselves stay
    // where they are.
    outputChannels_.push_back(samples.get());
    outputStorage_.push_back(std::move(samples));
  }
  outputBuffers_.assign(channels, ChannelBuffer{});
  outputList_.count = channels;
  // The list points into outputBuffers_, so that vector must not be resized without setting this
  // again. The descriptors stay blank until renderInto fills them.
  outputList_.buffers = outputBuffers_.data();
}

Status OutputUnit::uninitialize() {
  if (const auto fault = hardware_->takeUnitFault(UnitCall::uninitialize)) return *fault;
  halt();
  releaseResources();
  return kStatusOk;
}

void OutputUnit::releaseResources() {
  initialized_ = false;
  // Dropping the route also makes onServer() and deviceAlive() answer false until the next
  // initialise.
  route_ = DeviceRoute{};
  outputStorage_.clear();
  outputChannels_.clear();
  outputBuffers_.clear();
  outputList_ = BufferList{};
  capacityFrames_ = 0;
}

Status OutputUnit::start() {
  // Cleared before anything can fail, so a refusal from an earlier start is not reported for this
  // one.
  startRefusal_.clear();
  hardware_->unitStartHold().pass();
  if (const auto fault = hardware_->takeUnitFault(UnitCall::start)) return *fault;
  if (!initialized_) return UnitStatus::uninitialized;
  if (isRunning()) return kStatusOk;
  if (!route_.device->alive().load(std::memory_order_relaxed)) return HardwareStatus::badDevice;
  if (route_.server) return startOnServer();
  // The clock mode is fixed here for the whole run; a later change in the hardware takes effect at
  // the next start.
  manualClock_ = hardware_->clockMode() == ClockMode::manual;
  sampleTime_ = 0;
  // Must be set before the clock starts, because a cycle that finds it false renders nothing. The
  // sample time is reset before it for the same reason: the first cycle already uses it.
  running_.store(true, std::memory_order_seq_cst);
  hardware_->unitStarted(this);
  if (!manualClock_) {
    clock_.start([this] { return periodNs(); }, [this] { renderCycle(); },
                 [this] { return hardware_->renderFaults().takeLatenessNs(); });
  }
  return kStatusOk;
}

Status OutputUnit::stop() {
  if (const auto fault = hardware_->takeUnitFault(UnitCall::stop)) return *fault;
  halt();
  return kStatusOk;
}

void OutputUnit::halt() {
  // Clearing the flag first turns away cycles that have not begun; then the sources of cycles are
  // shut down, and last a cycle already under way is waited for.
  running_.store(false, std::memory_order_seq_cst);
  clock_.stop();
  serverClient_.reset();
  // On the callback's own thread the flag falls only after the callback returns, so waiting here
  // would never end.
  if (!callbackRunningOnThisThread()) {
    // A cycle that saw `running_` before it fell may still be in its
    // callback (a stepping test thread, say): wait for it.
    while (inCallback_.load(std::memory_order_seq_cst)) {
      inCallback_.wait(true, std::memory_order_seq_cst);
    }
  }
  hardware_->unitStopped(this);
}

}  // namespace zx4::platform
