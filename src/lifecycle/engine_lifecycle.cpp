/*
 * Builds the lifecycle's services, runs the boot steps and hands the end of the process to
 * OrderedShutdown. create() constructs the object and then wires it; bootstrap() awaits the steps
 * in sequence, and a step that throws leads to the engine being closed before the error goes on.
 * The shutdown works through callbacks registered in buildServices(), which reach back into the
 * lifecycle by weak pointer. BootContract is asked before the steps here do their work, so their
 * order cannot be changed freely.
 */
#include "lifecycle/engine_lifecycle.hpp"

#include "api/buses/bus_messages.hpp"
#include "api/hw_labels/hw_label_messages.hpp"
#include "api/live/state_hub.hpp"
#include "buses/audio_bus_engine.hpp"
#include "buses/bus_service.hpp"
#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "devices/hw_label_service.hpp"
#include "engine/audio_engine.hpp"
#include "engine/shutdown_stop.hpp"
#include "engine/status/engine_label_target.hpp"
#include "lifecycle/boot_announcements.hpp"
#include "monitoring/bus_stream_registry.hpp"
#include "monitoring/session_registry.hpp"
#include "monitoring/session_sweeper.hpp"
#include "platform/jack_calls.hpp"
#include "settings/hw_label_store.hpp"

namespace zx4 {
namespace {

constexpr double kSessionIdleTimeoutSeconds = 60;
constexpr double kSessionSweepSeconds = 10;

void logReapedWithoutBus(const MonitorSession& session, const std::string& error) {
  Log::api().warning("Reaped session had no bus left",
                     {{"sessionId", session.id.text()}, {"busId", session.busId.text()}, {"error", error}});
}

void logClosedAfterFailedBoot(int closed) {
  Log::audio().warning("Recordings closed after a failed boot", {{"recordingsClosed", closed}});
}

}  // namespace

std::shared_ptr<EngineLifecycle> EngineLifecycle::create(Runtime& runtime, Services services,
                                                         OrderedShutdown::Terminate terminate,
                                                         bool ownsProcessSignals) {
  auto lifecycle = std::make_shared<EngineLifecycle>(ConstructionKey{}, runtime, std::move(services),
                                                     std::move(terminate), ownsProcessSignals);
  // Wiring waits until make_shared has returned: weak_from_this() yields an empty pointer inside
  // the constructor, and every callback built on it would then do nothing.
  lifecycle->buildServices();
  return lifecycle;
}

// The constructor is public only so that make_shared can call it; the private key type steers
// callers to create(). contract_ is built from *shutdown_, so shutdown_ must stay declared before
// it, since members are initialised in declaration order.
EngineLifecycle::EngineLifecycle(ConstructionKey, Runtime& runtime, Services services,
                                 OrderedShutdown::Terminate terminate, bool ownsProcessSignals)
    : runtime_(runtime),
      services_(std::move(services)),
      ownsProcessSignals_(ownsProcessSignals),
      shutdown_(std::make_shared<OrderedShutdown>(runtime.control(), std::move(terminate))),
      contract_(*shutdown_),
      signals_(runtime.control()) {}

EngineLifecycle::~EngineLifecycle() {
  stopAwaitingServer();
  // An unset listener means there is nothing to remove, as when the object goes before one was
  // assigned.
  if (stallListener_) {
    services_.hardware->removePropertyListener(
        platform::kSystemObject, platform::globalAddress(platform::Selector::serverStalls), stallListener_);
  }
}

void EngineLifecycle::buildServices() {
  streamRegistry_ = std::make_shared<BusStreamRegistry>(runtime_.control(), runtime_.io());
  busService_ = std::make_shared<BusService>(services_.busStore,
                                             std::make_shared<AudioBusEngine>(services_.audioEngine->busSync()),
                                             std::make_shared<BusStateBroadcaster>(services_.stateHub),
                                             services_.sessionRegistry);
  hwLabelService_ = std::make_shared<HWLabelService>(
      services_.hwLabelStore, std::make_shared<EngineLabelTarget>(services_.audioEngine),
      std::make_shared<HWLabelStateBroadcaster>(services_.stateHub));
  // The lifecycle owns both the sweeper and the shutdown that hold these callbacks, so a strong
  // pointer in them would form a cycle and the destructor would never run. Each callback locks the
  // pointer for the whole of its await, which keeps the object alive while its member coroutine is
  // suspended.
  const std::weak_ptr<EngineLifecycle> weakSelf = weak_from_this();
  auto reap = [weakSelf](MonitorSession session) -> asio::awaitable<void> {
    if (const auto self = weakSelf.lock()) co_await self->reapSession(std::move(session));
  };
  sweeper_ = std::make_shared<SessionSweeper>(runtime_.control(), services_.sessionRegistry,
                                              kSessionIdleTimeoutSeconds, kSessionSweepSeconds, std::move(reap));

  // The steps of the ordered shutdown; each handles and logs its failures.
  shutdown_->setSteps({
      .stopPeriodicServices = [weakSelf]() -> asio::awaitable<void> {
        if (const auto self = weakSelf.lock()) co_await self->stopPeriodicServices();
      },
      .stopEngine = [weakSelf, engine = services_.audioEngine]() -> asio::awaitable<void> {
        // A JACK call left under way from now on ends with the process.
        platform::noteProcessEnding();
        const auto self = weakSelf.lock();
        // Falls back to `quit` both when the lifecycle is gone and when no reason is recorded.
        const auto reason = self ? self->shutdown_->reason() : std::nullopt;
        co_await ShutdownStop::stop(*engine, reason.value_or(ShutdownReason::quit));
      },
      .closeAllRecordings = [engine = services_.audioEngine]() -> asio::awaitable<int> {
        co_return co_await engine->closeAllRecordings();
      },
      .flushPendingSettings = [engine = services_.audioEngine]() -> asio::awaitable<void> {
        co_await engine->flushUnsavedSettings();
      },
  });
}

// Reaping the bus also removes its session; a session whose bus is already
// gone is removed all the same.
asio::awaitable<void> EngineLifecycle::reapSession(MonitorSession session) {
  // Carries the message out of the handler, because `error` ends with it.
  std::string failure;
  try {
    co_await busService_->reapBus(session.busId);
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Reached after any std::exception from reapBus; without this the session would stay registered
  // with no bus behind it. `session` is this coroutine's own copy, so its ids can still be logged
  // after the removal.
  services_.sessionRegistry->removeSession(session.id);
  logReapedWithoutBus(session, failure);
}

asio::awaitable<void> EngineLifecycle::armSignals() {
  // The stage gate comes before the ownership test, so a lifecycle that leaves the signals alone
  // still follows the same stage order. For such a one the stage tells that the step was passed,
  // not that handlers are installed.
  co_await contract_.enter(LifecycleStage::signalsArmed);
  if (!ownsProcessSignals_) {
    Log::server().debug("Shutdown signals left alone — this lifecycle does not own the process signal dispositions");
    co_return;
  }
  signals_.install(shutdown_, SupervisionReport::current());
  const auto armed = static_cast<int>(signals_.armedCount());
  const auto wanted = static_cast<int>(ShutdownSignals::table().size());
  // A partial result ends the boot: if the table held 3 signals and 2 were armed, this throws with
  // 2 and 3.
  if (armed != wanted) throw contract_.fail(BootInvariant::shutdownSignalsNotArmed(armed, wanted));
}

void EngineLifecycle::announceSupervision() {
  contract_.requireSignalsArmed("Supervision");
  // The report is also kept with the engine's lifecycle reports, besides being announced.
  services_.audioEngine->lifecycleReports().supervision = SupervisionReport::current();
  BootAnnouncements::announceSupervision(SupervisionReport::current());
}

void EngineLifecycle::announceAddressConfiguration() {
  contract_.requireSignalsArmed("Address configuration");
  BootAnnouncements::announceAddressConfiguration(AddressReport::current());
}

// Needs the tracks loaded because both the stored pattern and the naming report are read from the
// engine. Nothing is awaited; the co_return makes this a coroutine, so that bootstrap() can await
// it like its neighbours.
asio::awaitable<void> EngineLifecycle::announceTrackNaming() {
  contract_.requireTracksLoaded();
  BootAnnouncements::announceStoredPatternShape(
      services_.audioEngine->cachedGlobalSettings().recording.fileNamePattern);
  BootAnnouncements::announceTrackNaming(services_.audioEngine->trackNamingReport());
  co_return;
}

asio::awaitable<int> EngineLifecycle::shutdown(ShutdownReason reason) {
  co_return co_await shutdown_->shutdown(reason);
}

asio::awaitable<void> EngineLifecycle::bootstrap() {
  // A catch handler cannot contain co_await, so the exception is parked here and the cleanup runs
  // after the try block. A successful boot leaves by the co_return and never reaches that cleanup.
  std::exception_ptr failure;
  try {
    co_await armSignals();
    announceSupervision();
    announceAddressConfiguration();
    co_await loadPersistence();
    co_await announceTrackNaming();
    co_await repairAbandonedRecordings();
    co_await configureClock();
    co_await wireEngineOutputs();
    co_await settleEngine();
    co_await restoreArmedTracks();
    co_await startPeriodicServices();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await closeEngineAfterFailedBoot();
  // Rethrows the step's own error, whatever its type. An exception escaping the cleanup above
  // would take its place, so failures there hide the cause of the failed boot.
  std::rethrow_exception(failure);
}

// A boot that fails after the auto-start must not leave the engine feeding
// recorders that nobody will close: the process is about to exit 1.
asio::awaitable<void> EngineLifecycle::closeEngineAfterFailedBoot() {
  if (shutdown_->requested()) co_return;  // the ordered shutdown does it
  auto& engine = *services_.audioEngine;
  // Periodic services go first, then the engine, and the recordings last, so that a running engine
  // is no longer feeding the recorders when they are closed.
  co_await stopPeriodicServices();
  if (engine.running()) co_await engine.stop(EngineStopReason::requested);
  // Runs even if the engine was not running, since recordings are closed independently of that
  // test; the log stays quiet when there were none.
  const int closed = co_await engine.closeAllRecordings();
  if (closed > 0) logClosedAfterFailedBoot(closed);
}

}  // namespace zx4
