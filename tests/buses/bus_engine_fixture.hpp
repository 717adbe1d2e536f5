/*
 * Sets up the engine, its stores and the bus service for tests that drive audio by hand. Tests
 * change buses through the service or put records straight into the stores, then publish with
 * sync() or settle() and read the live render state. Work on the engine goes through run(), which
 * blocks the test thread until the coroutine on the control executor has finished. The hardware
 * clock is manual, so buffers are rendered when a test asks for them.
 */
#pragma once
// A real engine on a simulated interface of its own, clocked by the test:
// "Interface" (id 10): 8 inputs, 8 outputs, 48 kHz, 512 frames, a -6 dBFS
// 1 kHz sine on input 1. Every store lives in a temporary HOME; the bus
// service in front of the engine broadcasts into a recording double.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "buses/audio_bus_engine.hpp"
#include "buses/bus_service.hpp"
#include "buses/bus_test_support.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "naming/location_store.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/microphone_permission.hpp"
#include "render/bus_slots.hpp"
#include "render/render_grace.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"
#include "support/audio_engine_test_peer.hpp"
#include "support/store_pool.hpp"

namespace zx4::BusTests {

inline constexpr std::uint32_t kInterface = 10;

// One stream of eight channels each way. The single signal entry feeds the first input, with an
// amplitude of about 0.501 for -6 dB. The default device ids repeat the device's uid, so this
// device is the default in both directions.
inline platform::DeviceSetSpec interfaceMachine() {
  platform::DeviceSpec device;
  device.id = kInterface;
  device.name = "Interface";
  device.manufacturer = "ZX4 Tests";
  device.uid = "Interface";
  device.inputStreams = {8};
  device.outputStreams = {8};
  device.inputSignals = {platform::SignalSpec::sine(platform::amplitudeFromDecibels(-6.0), 1000.0)};
  platform::DeviceSetSpec machine;
  machine.devices.push_back(device);
  machine.defaultInputUID = "Interface";
  machine.defaultOutputUID = "Interface";
  return machine;
}

class BusEngineFixture : public testing::Test {
 protected:
  BusEngineFixture();
  ~BusEngineFixture() override;

  // Runs `task` (a callable returning an awaitable) on the control strand.
  template <typename Task>
  auto run(Task task) {
    // Hands over the callable itself, not a started coroutine, so co_spawn keeps its captures
    // alive until the coroutine ends. Exceptions come back through get(). Calling this from the
    // control thread would block it on itself.
    return boost::asio::co_spawn(runtime_.control(), std::move(task), boost::asio::use_future).get();
  }

  template <typename Function>
  auto onStrand(Function function) {
    using Result = decltype(function());
    // The function is captured by value and its result type is deduced, so this also serves
    // functions that return nothing.
    return run([function]() -> boost::asio::awaitable<Result> { co_return function(); });
  }

  void start() {
    run([this]() -> boost::asio::awaitable<void> { co_await engine_->start(kInterface, kInterface, 48000, 512); });
  }

  void sync() {
    // Takes the pointer before entering the coroutine and captures a copy of it.
    const auto part = engine_->busSync();
    run([part]() -> boost::asio::awaitable<void> { co_await part->syncBusesToRenderState(); });
  }

  // Renders a few buffers so the grace period passes, then publishes what
  // waited, as the heartbeat would.
  void settle() {
    // With the manual clock no callback runs by itself, so without these buffers the pending edits
    // would find no progress on the audio side.
    hardware_->renderBuffers(3);
    onStrand([this] { return engine_->renderState().publishPendingEdits(); });
  }

  HWLabel addLabel(HWType type, std::uint16_t index) {
    HWLabel label;
    label.id = UUID::random();
    // Indexes start at 0 and names at 1, so input index 0 becomes "In 1".
    label.name = std::string(type == HWType::input ? "In " : "Out ") + std::to_string(index + 1);
    label.hwType = type;
    label.hwIndex = index;
    // Goes through the test peer straight into the engine's own store.
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(*engine_).hwLabelStore()->add(label); });
    return label;
  }

  Bus addBus(Bus bus) {
    // Bypasses service_, so a test that needs the bus in the render state has to call sync()
    // itself.
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(*engine_).busStore()->add(bus); });
    return bus;
  }

  std::optional<std::uint16_t> slotOf(const UUID& busId) {
    // Reads the slot table on the strand, where the engine's work runs, rather than from the test
    // thread. The result is empty when the bus has no slot.
    return onStrand([&] { return engine_->busSync()->busSlots().slotOf(busId); });
  }

  // What the audio thread sees of a slot.
  render::BusState& liveBus(std::uint16_t slot) { return engine_->renderState().state()->buses[slot]; }
  // The reference points into the view loaded at this moment. A later publication may install
  // another view, so fetch it again after sync() or settle().
  const render::BusSourceView& liveSources(std::uint16_t slot) { return *liveBus(slot).activeSourceView.load(); }
  const render::BusConsumerView& liveConsumers(std::uint16_t slot) {
    return *liveBus(slot).activeConsumerView.load();
  }

  // Declared first and so destroyed last: the stores' files sit in this directory and must outlast
  // everything that uses them.
  test::TemporaryHome home_;
  test::LogCapture logs_;
  std::shared_ptr<platform::AudioHardware> hardware_;
  Runtime runtime_{Runtime::Options{1, 2}};
  std::shared_ptr<AudioEngine> engine_;
  // Declared before the broadcaster, which is constructed with it.
  Events events_;
  std::shared_ptr<RecordingBroadcaster> broadcaster_;
  std::unique_ptr<BusService> service_;
};

inline BusEngineFixture::BusEngineFixture()
    : hardware_(std::make_shared<platform::AudioHardware>(interfaceMachine())) {
  // The permission is process-wide state, so it is reset here and again in the destructor to keep
  // one test from affecting the next.
  platform::MicrophonePermission::reset();
  // Set before the engine is created, so that no buffer is rendered on the hardware's own timing.
  hardware_->setClockMode(platform::ClockMode::manual);
  runtime_.startControlThread();
  AudioEngine::Stores stores;
  stores.settings = std::make_shared<SettingsStore>(test::storePool(), home_.stateFile("settings.json"));
  stores.audioConfig = std::make_shared<AudioConfigStore>(test::storePool(), home_.stateFile("audio-config.json"));
  stores.globalSettings = std::make_shared<GlobalSettingsStore>(test::storePool(), home_.stateFile("global-settings.json"));
  // The same store object is given to the engine and, below, to the service, so a bus added
  // through either is visible to both.
  stores.buses = std::make_shared<BusStore>(test::storePool(), home_.stateFile("buses.json"));
  stores.hwLabels = std::make_shared<HWLabelStore>(test::storePool(), home_.stateFile("hw-labels.json"));
  stores.locations = std::make_shared<LocationStore>(runtime_.blocking(), home_.stateFile("locations.json"));
  engine_ = AudioEngine::create(runtime_, hardware_, stores);
  broadcaster_ = std::make_shared<RecordingBroadcaster>(events_);
  service_ = std::make_unique<BusService>(stores.buses, std::make_shared<AudioBusEngine>(engine_->busSync()), broadcaster_,
                                          nullptr);
  // Loading needs the control thread started above, and it completes before the test body begins.
  run([this]() -> boost::asio::awaitable<void> {
    co_await AudioEngineTestPeer(*engine_).busStore()->load();
    co_await AudioEngineTestPeer(*engine_).hwLabelStore()->load();
  });
}

inline BusEngineFixture::~BusEngineFixture() {
  // The order matters. Stopping the engine needs the control thread, so the runtime must still be
  // running; the service is released before the engine it works on, and the thread ends after both
  // are gone.
  run([this]() -> boost::asio::awaitable<void> { co_await engine_->stop(EngineStopReason::requested); });
  service_.reset();
  engine_.reset();
  runtime_.stop();
  platform::MicrophonePermission::reset();
}

}  // namespace zx4::BusTests
