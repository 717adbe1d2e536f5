/*
 * Answers property reads and writes for one device and hands out the generators and histories
 * behind its channels. A read passes has() before its value is picked; a write reaches only the
 * sample rate and buffer size, each checked against the spec before its atomic is exchanged. An
 * aggregate gives out no histories of its own: appendInputSources() and appendOutputSinks()
 * descend into its sub-devices instead. keepOutputHistory() has to precede appendOutputSinks(), or
 * the sinks carry null histories.
 */
#include "platform/simulated_device.hpp"

#include <cmath>

namespace zx4::platform {
namespace {

bool directional(PropertyScope scope) { return scope == Scope::input || scope == Scope::output; }

bool withinAnyRange(double value, const std::vector<ValueRange>& ranges) {
  for (const auto& range : ranges) {
    if (range.minimum <= value && value <= range.maximum) return true;
  }
  return false;
}

}  // namespace

SimulatedDevice::SimulatedDevice(ObjectID id, const DeviceSpec& blueprint)
    : id_(id),
      spec_(blueprint),
      nominalRate_(blueprint.sampleRate),
      bufferFrameSize_(blueprint.bufferSize),
      alive_(blueprint.alive) {
  // Channels without a described signal still get a generator, a silent one: four input channels
  // with two signals leave channels 2 and 3 silent.
  for (std::uint32_t channel = 0; channel < spec_.inputChannelCount(); ++channel) {
    const SignalSpec signal =
        channel < spec_.inputSignals.size() ? spec_.inputSignals[channel] : SignalSpec::silence();
    generators_.push_back(std::make_unique<SignalGenerator>(signal));
  }
}

SimulatedDevice::SimulatedDevice(ObjectID id, const DeviceSpec& blueprint,
                                 std::vector<SubDevice> subDevices, PlistDictionary composition)
    : SimulatedDevice(id, blueprint) {
  // The delegated constructor made one generator per concatenated channel. They are dropped
  // because an aggregate's input comes from its sub-devices' generators, so inputGenerator() gives
  // null here.
  generators_.clear();
  subDevices_ = std::move(subDevices);
  composition_ = std::move(composition);
}

bool SimulatedDevice::has(const PropertyAddress& address) const {
  namespace S = Selector;
  switch (address.selector) {
    case S::name: case S::manufacturer: case S::deviceUID: case S::transportType:
    case S::clockDomain: case S::nominalSampleRate: case S::availableNominalSampleRates:
    case S::bufferFrameSize: case S::bufferFrameSizeRange: case S::deviceIsAlive:
    // Present for has(), though read() yields no value for it and write() answers
    // illegalOperation.
    case S::processorOverload:
      return true;
    case S::streamConfiguration:
      return directional(address.scope);
    // Existence depends on the channel, so the read itself is tried and its value thrown away;
    // has() and read() then cannot disagree.
    case S::elementName: {
      PropertyData ignored;
      return readChannelName(address, ignored) == kStatusOk;
    }
    case S::fullSubDeviceList: case S::activeSubDeviceList: case S::composition:
      return isAggregate();
    default:
      return false;
  }
}

Status SimulatedDevice::read(const PropertyAddress& address, PropertyData& out) const {
  namespace S = Selector;
  // This also settles the scope: a stream configuration gets past here only for input or output,
  // which lets the choice below treat whatever is not input as output.
  if (!has(address)) return HardwareStatus::unknownProperty;
  switch (address.selector) {
    case S::name: return readString(spec_.name, out);
    case S::manufacturer: return readString(spec_.manufacturer, out);
    case S::deviceUID: return readString(spec_.uid, out);
    case S::transportType: out = spec_.transportType; return kStatusOk;
    case S::clockDomain: out = spec_.clockDomain; return kStatusOk;
    case S::streamConfiguration:
      out = StreamConfiguration{address.scope == Scope::input ? spec_.inputStreams
                                                              : spec_.outputStreams};
      return kStatusOk;
    case S::nominalSampleRate: out = nominalRate_.load(std::memory_order_relaxed); return kStatusOk;
    case S::availableNominalSampleRates: out = spec_.sampleRates; return kStatusOk;
    case S::bufferFrameSize: out = bufferFrameSize_.load(std::memory_order_relaxed); return kStatusOk;
    case S::bufferFrameSizeRange: out = spec_.bufferSizeRange; return kStatusOk;
    case S::deviceIsAlive:
      out = static_cast<std::uint32_t>(alive_.load(std::memory_order_relaxed) ? 1 : 0);
      return kStatusOk;
    case S::elementName: return readChannelName(address, out);
    // Lists every sub-device, absent ones included, unlike the active list, which needs a present
    // device and a set flag.
    case S::fullSubDeviceList: {
      std::vector<std::string> uids;
      for (const auto& sub : subDevices_) uids.push_back(sub.uid);
      out = uids;
      return kStatusOk;
    }
    case S::activeSubDeviceList: out = activeSubDeviceIDs(); return kStatusOk;
    case S::composition: out = composition_; return kStatusOk;
    default:
      // The overload notice carries no value of its own.
      return HardwareStatus::unknownProperty;
  }
}

Status SimulatedDevice::write(const PropertyAddress& address, const PropertyData& value,
                              bool& changed) {
  // Cleared before any check, so a refused write never reports a change.
  changed = false;
  if (address.selector == Selector::nominalSampleRate) return writeNominalRate(value, changed);
  if (address.selector == Selector::bufferFrameSize) return writeBufferFrameSize(value, changed);
  return has(address) ? HardwareStatus::illegalOperation : HardwareStatus::unknownProperty;
}

Status SimulatedDevice::writeNominalRate(const PropertyData& value, bool& changed) {
  const auto* rate = std::get_if<double>(&value);
  // The value must hold exactly a double; an integer 48000 is refused here, not converted.
  if (rate == nullptr) return HardwareStatus::badPropertySize;
  if (!std::isfinite(*rate) || *rate <= 0.0 || !withinAnyRange(*rate, spec_.sampleRates)) {
    return HardwareStatus::unsupportedFormat;
  }
  // The exchange returns the previous rate, so writing 48000 over 48000 succeeds with `changed`
  // false.
  changed = nominalRate_.exchange(*rate, std::memory_order_relaxed) != *rate;
  return kStatusOk;
}

Status SimulatedDevice::checkBufferFrameSize(const PropertyData& value) const {
  const auto* frames = std::get_if<std::uint32_t>(&value);
  if (frames == nullptr) return HardwareStatus::badPropertySize;
  // A double holds every 32-bit integer exactly, so the comparison loses nothing. Both bounds are
  // inclusive: a range of 32 to 4096 takes 4096 and refuses 4097. Zero is refused even if the
  // range starts there.
  const double requested = *frames;
  if (*frames == 0 || requested < spec_.bufferSizeRange.minimum ||
      requested > spec_.bufferSizeRange.maximum) {
    return HardwareStatus::illegalOperation;
  }
  return kStatusOk;
}

Status SimulatedDevice::writeBufferFrameSize(const PropertyData& value, bool& changed) {
  if (const Status status = checkBufferFrameSize(value); status != kStatusOk) return status;
  // Cannot be null: the check above has already established the type.
  const auto* frames = std::get_if<std::uint32_t>(&value);
  changed = bufferFrameSize_.exchange(*frames, std::memory_order_relaxed) != *frames;
  return kStatusOk;
}

Status SimulatedDevice::readString(const std::optional<std::string>& text,
                                   PropertyData& out) const {
  // The property still exists for has(); only its value is missing.
  if (!text) return HardwareStatus::unspecified;
  out = *text;
  return kStatusOk;
}

Status SimulatedDevice::readChannelName(const PropertyAddress& address, PropertyData& out) const {
  if (!directional(address.scope)) return HardwareStatus::unknownProperty;
  const auto& names =
      address.scope == Scope::input ? spec_.inputChannelNames : spec_.outputChannelNames;
  const std::uint32_t count =
      address.scope == Scope::input ? inputChannelCount() : outputChannelCount();
  const std::uint32_t channel = address.element;  // 1-based
  // Zero is ruled out before the subtraction, and the list may be shorter than the channel count.
  // Element 3 reads names[2]; an empty name counts as no name.
  if (channel == 0 || channel > count || channel > names.size() || names[channel - 1].empty()) {
    return HardwareStatus::unknownProperty;
  }
  out = names[channel - 1];
  return kStatusOk;
}

std::vector<std::uint32_t> SimulatedDevice::activeSubDeviceIDs() const {
  std::vector<std::uint32_t> ids;
  for (const auto& sub : subDevices_) {
    if (sub.device && sub.active->load(std::memory_order_relaxed)) ids.push_back(sub.device->id());
  }
  return ids;
}

SignalGenerator* SimulatedDevice::inputGenerator(std::uint32_t channel) {
  return channel < generators_.size() ? generators_[channel].get() : nullptr;
}

void SimulatedDevice::keepOutputHistory(std::uint32_t frames) {
  // A call with 0 leaves the length unset, so a later nonzero call still takes effect.
  if (historyFrames_ == 0) historyFrames_ = frames;
}

OutputHistory* SimulatedDevice::outputHistory(std::uint32_t channel) {
  if (historyFrames_ == 0 || isAggregate() || channel >= outputChannelCount()) return nullptr;
  // The first request creates the histories of all channels, so later requests allocate nothing.
  // Each sits behind its own pointer, which stays valid while the vector grows.
  while (histories_.size() < outputChannelCount()) {
    histories_.push_back(std::make_unique<OutputHistory>(historyFrames_));
  }
  return histories_[channel].get();
}

void SimulatedDevice::appendInputSources(std::vector<InputChannelSource>& sources,
                                         const std::atomic<bool>* connected) {
  if (isAggregate()) {
    for (auto& sub : subDevices_) {
      // The sub-device's own flag replaces any flag passed in. Sub-devices with two and four
      // inputs fill sources 0-1 and 2-5; an absent one adds no entries.
      if (sub.device) sub.device->appendInputSources(sources, sub.active.get());
    }
    return;
  }
  for (auto& generator : generators_) {
    // Without a flag from an aggregate, the device's alive flag decides whether the channel is
    // heard.
    sources.push_back({generator.get(), connected != nullptr ? connected : &alive_});
  }
}

void SimulatedDevice::appendOutputSinks(std::vector<OutputChannelSink>& sinks) {
  if (isAggregate()) {
    for (auto& sub : subDevices_) {
      if (sub.device) sub.device->appendOutputSinks(sinks);
    }
    return;
  }
  for (std::uint32_t channel = 0; channel < outputChannelCount(); ++channel) {
    // A sink is added even when its history is null, so that sink positions keep matching channel
    // numbers.
    sinks.push_back({outputHistory(channel)});
  }
}

}  // namespace zx4::platform
