// The engine start: admission, then numbered steps, each traced with a
// "[start] step" line so a start that hangs or fails can be located from the
// log alone. Any failing step rolls the engine back to stopped and restores
// the rate, buffer size and channel layout it had before.

#include <exception>

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_configuration.hpp"
#include "devices/whole_number.hpp"
#include "engine/audio_engine.hpp"
#include "engine/deferred_takes.hpp"
#include "engine/device_description.hpp"
#include "engine/device_loss.hpp"
#include "engine/run_cycle_watch.hpp"
#include "engine/running_buffer_size.hpp"

namespace zx4 {

namespace {

constexpr double kHeartbeatIntervalSeconds = 1.0 / 30.0;

std::string errorText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// On a server's device the write returns once every client of the server
// has taken the new size, which a slow client can make take seconds: it runs
// on the blocking pool while the strand answers, and the start holds its run
// turn meanwhile. What the write changed is read back on the strand.
boost::asio::awaitable<void> writeBufferSizeOffStrand(BlockingPool& pool,
                                                      std::shared_ptr<platform::AudioHardware> hardware,
                                                      const output_unit::DevicePlan& plan) {
  if (!plan.hardware || !plan.hardware->framesToWrite) co_return;
  auto write = [hardware = std::move(hardware), settings = *plan.hardware] {
    DeviceConfiguration::writeBufferSize(*hardware, settings);
  };
  co_await pool.run(std::move(write));
}

}  // namespace

AudioEngine::Awaitable<void> AudioEngine::start(std::uint32_t inputDeviceID,
                                                std::uint32_t outputDeviceID, double sampleRate,
                                                std::uint32_t bufferSize) {
  EngineConfigurationContract::admitStart(configurationState());
  RunState& run = outputUnitControl_->runState();
  run.starting = true;
  notifyRunState();
  // A stop under way ends first.
  const SerialGate::Pass turn = co_await runTurns_.enter();
  Log::audio().info("[start] step 0: enter", {{"inputDeviceID", inputDeviceID},
                                              {"outputDeviceID", outputDeviceID},
                                              {"sampleRate", sampleRate},
                                              {"bufferSize", bufferSize}});
  const StartSnapshot before = outputUnitControl_->snapshotForStart();
  if (sampleRate > 0) {
    run.sampleRate = sampleRate;
    run.wantedSampleRate = sampleRate;
  }
  if (bufferSize != 0) run.bufferSize = bufferSize;
  Log::audio().info("[start] step 1: params applied");

  std::exception_ptr failure;
  try {
    co_await bringUp(inputDeviceID, outputDeviceID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    run.starting = false;
    ClockAdvisory advisory = run.isRunning ? outputUnitControl_->aggregateManager().clockAdvisory()
                                        : ClockAdvisory::singleClock();
    co_await announceClockAdvisory(std::move(advisory));
    co_return;
  }

  // A failed start leaves the recorded stop reason as it was.
  co_await stopInTurn(lastStopReason_);
  outputUnitControl_->restore(before);
  // The labels are judged on the channels of the device put back.
  co_await syncTrackHwInputIndices();
  run.starting = false;
  notifyRunState();
  Log::audio().error("[start] failed \xE2\x80\x94 engine rolled back to stopped state",
                     {{"error", errorText(failure)},
                      {"inputDeviceID", inputDeviceID},
                      {"outputDeviceID", outputDeviceID},
                      {"restoredSampleRate", wholePart(before.sampleRate)},
                      {"restoredBufferSize", before.bufferSize},
                      {"restoredInputChannels", before.renderFormat.inputChannelCount},
                      {"restoredOutputChannels", before.renderFormat.outputChannelCount}});
  std::rethrow_exception(failure);
}

AudioEngine::Awaitable<void> AudioEngine::bringUp(std::uint32_t inputDeviceID,
                                                  std::uint32_t outputDeviceID) {
  const auto& log = Log::audio();
  RunState& run = outputUnitControl_->runState();
  log.info("[start] step 3a: awaiting mic permission");
  const bool granted = co_await requestMicrophonePermission();
  log.info("[start] step 3b: mic permission returned", {{"granted", granted}});
  if (!granted) throw AudioEngineError::microphonePermissionDenied();

  log.info("[start] step 4a: creating Audio Unit");
  platform::OutputUnit* const unit = &outputUnitControl_->createUnit();
  log.info("[start] step 4b: Audio Unit created");

  log.info("[start] step 5a: configuring Audio Unit");
  AggregateDeviceManager& manager = outputUnitControl_->aggregateManager();
  const output_unit::DevicePlan plan =
      output_unit::prepareDevice(*hardware_, *unit, manager, inputDeviceID, outputDeviceID, run.sampleRate,
                                 run.bufferSize);
  co_await writeBufferSizeOffStrand(runtime_.blocking(), hardware_, plan);
  const output_unit::SetUp setUp =
      output_unit::configure(*hardware_, *unit, manager, inputDeviceID, outputDeviceID, run.sampleRate, plan);
  // The device's actual rate is the one the engine works at from here on.
  run.sampleRate = setUp.effectiveSampleRate;
  log.info("[start] step 5b: Audio Unit configured",
           {{"effectiveSampleRate", setUp.effectiveSampleRate},
            {"inputChannels", setUp.layout.inputChannels},
            {"outputChannels", setUp.layout.outputChannels}});

  log.info("[start] step 6a: setup render callback");
  output_unit::setupRenderCallback(*unit, renderState_);
  log.info("[start] step 6b: render callback set");

  output_unit::initialize(*unit);

  log.info("[start] step 8a: reset metering/diagnostics");
  outputUnitControl_->resetCounters();
  log.info("[start] step 8b: reset done");

  co_await clearHwConsumersIfOutputChanged(outputDeviceID);

  log.info("[start] step 10a: configure renderState");
  outputUnitControl_->configureRenderState(setUp);
  // Gate times are kept in milliseconds and turned into samples at the rate
  // this run works at.
  trackTable_.applyAllGateTimes();
  log.info("[start] step 10b: renderState configured");

  log.info("[start] step 11a: allocateBusBuffers");
  if (!renderState_.allocateBusBuffers()) {
    log.error("[start] step 11x: Failed to allocate bus buffers");
  }
  log.info("[start] step 11b: bus buffers allocated");

  log.info("[start] step 12a: awaiting syncBusesToRenderState");
  co_await busSync_->syncBusesToRenderState();
  log.info("[start] step 12b: syncBusesToRenderState done");

  log.info("[start] step 13a: awaiting syncTrackHwInputIndices");
  co_await syncTrackHwInputIndices();
  log.info("[start] step 13b: syncTrackHwInputIndices done");

  co_await startUnit(*unit);
  // Listening before the run is told, so that no death of the device goes
  // unheard from here on. One that came while the unit started (a server
  // stopped while its client opened: the client serves no server) fails
  // the start, which the lifecycle tries again once the server is back.
  DeviceLoss::watch(*this, *unit, setUp);
  co_await RunningBufferSize::take(*this, *unit, setUp.effectiveBufferSize);
  if (!outputUnitControl_->watchedDeviceAlive() || unit->serverLeft()) {
    throw AudioEngineError::startFailed(
        platform::HardwareStatus::badDevice,
        describedDevice(*hardware_, inputDeviceID, wantedInputDeviceUID_, deviceSighting_.inServiceName) +
            " stopped while ZX4's client of it opened");
  }

  run.isRunning = true;
  run.inputDeviceID = inputDeviceID;
  run.outputDeviceID = outputDeviceID;
  lastStopReason_ = EngineStopReason::requested;
  stopDetail_.reset();
  // Told before any track's take can show: the faults cleared below let
  // the tracks that waited for the device show recording.
  notifyRunState();
  log.info("[start] step 16a: state flags set (isRunning=true)");

  RunCycleWatch::watch(*this, *unit);
  log.info("[start] step 16b: starting heartbeat");
  co_await startHeartbeat(kHeartbeatIntervalSeconds);
  log.info("Audio engine started", {{"sampleRate", run.sampleRate},
                                    {"bufferSize", run.shownBufferSize()},
                                    {"inputDeviceID", inputDeviceID},
                                    {"outputDeviceID", outputDeviceID}});

  log.info("[start] step 17a: awaiting saveAudioConfig");
  co_await saveAudioConfig();
  log.info("[start] step 17b: saveAudioConfig done \xE2\x80\x94 start() RETURNING");
  deviceSighting_ = observeInputDevice();
  // The engine runs again: no take ended with the device, and those that
  // wait for it begin.
  co_await trackConditions_.clearRecordingFaults(RecordingFault::deviceLost);
  co_await publishActivity();
  DeferredTakes::startAll(*this);
}

// On a server's device the start opens and activates a client and connects
// its ports, each a wait on the server; the run turn keeps the unit from any
// stop meanwhile.
AudioEngine::Awaitable<void> AudioEngine::startUnit(platform::OutputUnit& unit) {
  auto start = [&unit, &renderState = renderState_] { output_unit::start(unit, renderState); };
  co_await runtime_.blocking().run(std::move(start));
}

AudioEngine::Awaitable<void> AudioEngine::clearHwConsumersIfOutputChanged(
    std::uint32_t outputDeviceID) {
  // The first start of a process has no earlier output to compare with;
  // clearing then would drop the routing every restart, so it keeps it. A
  // consumer whose channels the device lacks is skipped by the bus sync.
  const std::uint32_t previousOutput = run().outputDeviceID;
  if (previousOutput == 0 && outputDeviceID != 0) {
    Log::audio().info("[start] step 9: skip clearAllHwConsumers (first start)");
    co_return;
  }
  if (outputDeviceID == 0 || outputDeviceID == previousOutput) {
    Log::audio().info("[start] step 9: skip clearAllHwConsumers (same output)");
    co_return;
  }
  Log::audio().info("[start] step 9a: awaiting clearAllHwConsumers");
  co_await busStore_->clearAllHwConsumers();
  Log::audio().info("[start] step 9b: clearAllHwConsumers done");
}

}  // namespace zx4
