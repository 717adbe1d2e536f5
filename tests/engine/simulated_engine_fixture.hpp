#pragma once
// An engine on a simulated machine of its own:
// - "Interface" (10): 8 in, 8 out, clock 1, a -6 dBFS 1 kHz sine on input 1;
//   the default input and output device;
// - "Monitor Out" (20): 2 in, 2 out, on a clock of its own (2);
// - "Sibling" (30): 4 in, 2 out, on the Interface's clock (1);
// `createStudioAggregate()` adds "Studio Agg", an aggregate of Monitor Out
// then Interface that the engine did not build.
// Tests read the engine's state on the control strand through `onStrand`.

#include <chrono>
#include <functional>
#include <thread>

#include "engine_fixture.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/microphone_permission.hpp"

namespace zx4::testing_support {

inline constexpr std::uint32_t kInterface = 10;
inline constexpr std::uint32_t kMonitorOut = 20;
inline constexpr std::uint32_t kSibling = 30;

inline platform::DeviceSpec simulatedDevice(std::uint32_t id, const char* name, const char* uid,
                                            std::uint32_t clock, std::uint32_t inputs,
                                            std::uint32_t outputs) {
  platform::DeviceSpec device;
  device.id = id;
  device.name = name;
  device.manufacturer = "ZX4 Tests";
  device.uid = uid;
  device.clockDomain = clock;
  if (inputs > 0) device.inputStreams = {inputs};
  if (outputs > 0) device.outputStreams = {outputs};
  device.sampleRates = {{44100.0, 44100.0}, {48000.0, 48000.0}, {96000.0, 96000.0}};
  return device;
}

inline platform::DeviceSetSpec simulatedMachine() {
  platform::DeviceSetSpec machine;
  auto interface = simulatedDevice(kInterface, "Interface", "Interface", 1, 8, 8);
  interface.inputSignals = {platform::SignalSpec::sine(platform::amplitudeFromDecibels(-6.0), 1000.0)};
  machine.devices.push_back(interface);
  machine.devices.push_back(simulatedDevice(kMonitorOut, "Monitor Out", "MonitorOut", 2, 2, 2));
  machine.devices.push_back(simulatedDevice(kSibling, "Sibling", "Sibling", 1, 4, 2));
  machine.defaultInputUID = "Interface";
  machine.defaultOutputUID = "Interface";
  return machine;
}

class SimulatedEngineFixture : public EngineFixture {
 protected:
  explicit SimulatedEngineFixture(platform::ClockMode mode = platform::ClockMode::manual)
      : EngineFixture(simulatedMachine()) {
    platform::MicrophonePermission::reset();
    hardware_->setClockMode(mode);
  }

  // The engine stops while the strand still runs, then the base stops the
  // strand; the engine is gone before the simulated machine it used.
  void TearDown() override {
    if (engine_) {
      run([this]() -> boost::asio::awaitable<void> { co_await engine_->stop(EngineStopReason::requested); });
    }
    EngineFixture::TearDown();
  }

  ~SimulatedEngineFixture() override { platform::MicrophonePermission::reset(); }

  platform::AudioHardware& hardware() { return *hardware_; }

  std::uint32_t createStudioAggregate() {
    using platform::PlistArray;
    using platform::PlistDictionary;
    using platform::PlistValue;
    PlistArray subDevices;
    for (const char* uid : {"MonitorOut", "Interface"}) {
      PlistDictionary entry;
      entry.emplace("uid", PlistValue(uid));
      subDevices.emplace_back(std::move(entry));
    }
    PlistDictionary description;
    description.emplace("uid", PlistValue("StudioAgg"));
    description.emplace("name", PlistValue("Studio Agg"));
    description.emplace("subdevices", PlistValue(std::move(subDevices)));
    description.emplace("master", PlistValue("Interface"));
    platform::ObjectID device = 0;
    EXPECT_EQ(hardware().createAggregateDevice(description, device), platform::kStatusOk);
    return device;
  }

  template <typename Function>
  auto onStrand(Function function) {
    using Result = decltype(function());
    return run([function]() -> boost::asio::awaitable<Result> { co_return function(); });
  }

  void start(std::uint32_t input, std::uint32_t output, double rate = 48000,
             std::uint32_t buffer = 512) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().start(input, output, rate, buffer); });
  }

  void stop(EngineStopReason reason = EngineStopReason::requested) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().stop(reason); });
  }

  // Polls `condition` on the strand until it holds; the limit only ends a
  // wait that would never end, so it is generous for loaded sanitizer runs.
  bool eventually(const std::function<bool(AudioEngine&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (onStrand([&] { return condition(engine()); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Polls the log ring for `count` records of `message` after `mark`.
  bool eventuallyLogged(std::uint64_t mark, const std::string& message, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (countSince(mark, message) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Device ids of the aggregates this engine built, as the hardware lists them.
  std::size_t privateAggregates() {
    std::size_t count = 0;
    for (std::uint32_t id = 1; id < 200; ++id) {
      const auto name = hardware().read<std::string>(id, {platform::Selector::name});
      if (name.succeeded() && *name.value == "ZX4 Audio Bridge") ++count;
    }
    return count;
  }
};

}  // namespace zx4::testing_support
