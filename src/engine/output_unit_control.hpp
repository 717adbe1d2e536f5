#pragma once
// The engine's output-unit control: the output unit of the current run and
// its private aggregate device, the render state's side of a run (stream
// format, input renderer, counters), the teardown in the order the audio
// thread needs, and the watch over the device the unit runs.
//
// One part of the engine, on the control strand like the rest of it. It
// holds the render state, not the engine. The device property monitor's
// notices arrive on the hardware's listener queue; each is handed to the
// control strand tagged with the run it belongs to, so a notice that
// arrives after its run has ended changes nothing. A device's death is
// handed to the engine, which alone decides to stop.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/runtime/runtime.hpp"
#include "engine/audio_unit_wrapper.hpp"
#include "engine/device_watch_state.hpp"
#include "engine/output_unit_setup.hpp"
#include "render/render_settings.hpp"
#include "render/render_state_wrapper.hpp"

namespace zx4 {

class BlockingPool;
class DevicePropertyMonitor;

// The engine's run as starts and stops leave it.
struct RunState {
  // The rate the engine works at: the device's actual rate while running.
  double sampleRate = 48000.0;
  // The rate asked for, which the saved audio configuration keeps.
  double wantedSampleRate = 48000.0;
  // The buffer size asked for, which the saved audio configuration keeps.
  std::uint32_t bufferSize = 512;
  // The size the run works at (running_buffer_size.hpp); 0 before a run
  // told it.
  std::uint32_t runningBufferSize = 0;
  bool isRunning = false;
  bool starting = false;  // a start is between its admission and its end
  std::uint32_t inputDeviceID = 0;
  std::uint32_t outputDeviceID = 0;

  // What clients are shown: the size that runs, else the one asked.
  std::uint32_t shownBufferSize() const {
    return isRunning && runningBufferSize != 0 ? runningBufferSize : bufferSize;
  }
};

// What a start saves to restore on failure: the rates and buffer size as
// they stood, and the render core's stream format.
struct StartSnapshot {
  double sampleRate = 0;
  double wantedSampleRate = 0;
  std::uint32_t bufferSize = 0;
  render::StreamFormat renderFormat;
};

class OutputUnitControl : public std::enable_shared_from_this<OutputUnitControl> {
 public:
  // Called on the hardware's listener queue with the device and the run it
  // was watched in; it hands its work to the control strand.
  using DeviceLost = std::function<void(std::uint32_t deviceID, std::uint64_t run)>;
  // Called on the control strand when the server this run's unit is a
  // client of runs at another rate than the run's.
  using ServerRateChanged = std::function<void(double runRate, double serverRate, std::uint64_t run)>;

  // `renderState` must outlive the part (the engine declares it first);
  // units, the aggregate and the device watch run on `hardware`.
  OutputUnitControl(ControlExecutor control, render::RenderStateWrapper& renderState,
                    std::shared_ptr<platform::AudioHardware> hardware);
  OutputUnitControl(const OutputUnitControl&) = delete;
  OutputUnitControl& operator=(const OutputUnitControl&) = delete;

  // ---- The unit of this run.
  // Makes a new unit the one this part holds.
  platform::OutputUnit& createUnit();
  platform::OutputUnit* unit() const { return wrapper_.unit.get(); }
  AggregateDeviceManager& aggregateManager() { return wrapper_.aggregateManager; }
  const AggregateDeviceManager& aggregateManager() const { return wrapper_.aggregateManager; }

  // ---- The run and the render state's side of it.
  RunState& runState() { return runState_; }
  const RunState& runState() const { return runState_; }
  StartSnapshot snapshotForStart() const;
  void restore(const StartSnapshot& snapshot);
  void resetCounters();
  // The run's stream format and the unit's input renderer.
  void configureRenderState(const output_unit::SetUp& setUp);

  // ---- The end of a run. Listeners go before the unit, the unit stops
  // (returning once no callback runs) before its renderer is cleared and it
  // is disposed, and the bus memory is freed only after that.
  // A stop: safe on a run that is half started or already ended; the run
  // ends at once (the engine no longer says it runs), the watch is
  // forgotten, and the unit's stop, which closes a server's client, is
  // awaited on `pool`.
  boost::asio::awaitable<void> tearDown(BlockingPool& pool);
  // The engine's end: nothing may reach the hardware after it.
  void release();

  // ---- The device watch.
  // Watches the device the unit really runs (the private aggregate when one
  // was built) for the run that begins here.
  void startDeviceWatch(const platform::OutputUnit& unit, const output_unit::SetUp& setUp, DeviceLost onDeviceLost,
                        ServerRateChanged onServerRateChanged = {});
  const DeviceWatchState& deviceWatch() const { return deviceWatch_; }
  // Counts starts that reached the device watch.
  std::uint64_t currentRun() const { return runs_; }
  std::uint32_t watchedDeviceID() const { return watchedDeviceID_; }
  // True when `deviceID` is the device this run watches.
  bool watches(std::uint32_t deviceID, std::uint64_t run) const;
  // False once the watched device died or went: a device may die before
  // its watch listens (a server that stops while the unit's client opens).
  bool watchedDeviceAlive() const;
  bool monitoringActive() const;

 private:
  void onWatchedSampleRateChanged(std::uint64_t run, double rate);
  void onWatchedSubDevicesChanged(std::uint64_t run, int count);
  void forgetWatch();

  ControlExecutor control_;
  render::RenderStateWrapper& renderState_;
  std::shared_ptr<platform::AudioHardware> hardware_;
  RunState runState_;
  AudioUnitWrapper wrapper_;
  std::shared_ptr<DevicePropertyMonitor> devicePropertyMonitor_;
  DeviceWatchState deviceWatch_;
  std::uint64_t runs_ = 0;
  std::uint32_t watchedDeviceID_ = 0;
  bool watching_ = false;  // from the watch's start until the teardown
  ServerRateChanged onServerRateChanged_;
};

}  // namespace zx4
