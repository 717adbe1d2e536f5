#pragma once
// The process lifecycle: brings the process from nothing set up to
// everything running through eleven boot steps called strictly in order,
// and ends it through one ordered shutdown. It owns the services that belong
// to no single store or route family: the bus service, the hardware-label
// service, the browser-stream registry and the monitor-session sweeper.
//
// Eight steps pass the stage gate first and check their post-conditions
// after their work; the three announcements only observe. The first step
// that throws ends the boot, and the process exits 1.
//
// Everything here runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "common/process/shutdown_requester.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/auto_start_result.hpp"
#include "engine/status/boot_arm_report.hpp"
#include "lifecycle/boot_contract.hpp"
#include "lifecycle/ordered_shutdown.hpp"
#include "lifecycle/server_start_retry.hpp"
#include "lifecycle/shutdown_signals.hpp"
#include "platform/property_listeners.hpp"

namespace zx4 {

class AudioEngine;
class BusService;
class BusStore;
class BusStreamRegistry;
class HWLabelService;
class HWLabelStore;
class LocationStore;
struct MonitorSession;
class NTPService;
class SessionRegistry;
class SessionSweeper;
class StateHub;
class TrackViewStore;
struct TLSLedgers;

namespace platform {
class AudioHardware;
}

class EngineLifecycle final : public ShutdownRequester, public std::enable_shared_from_this<EngineLifecycle> {
 public:
  struct Services {
    // The process's audio hardware, which the engine runs its devices on and
    // whose device list the lifecycle follows while it waits for a server.
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<AudioEngine> audioEngine;
    std::shared_ptr<StateHub> stateHub;
    std::shared_ptr<LocationStore> locationStore;
    std::shared_ptr<TrackViewStore> trackViewStore;
    std::shared_ptr<HWLabelStore> hwLabelStore;
    std::shared_ptr<BusStore> busStore;
    std::shared_ptr<SessionRegistry> sessionRegistry;
    std::shared_ptr<NTPService> ntp;
    // What the TLS start-up decided and what an operator changed since.
    std::shared_ptr<TLSLedgers> tls;
  };

  // Builds the stream registry, the bus and label services and the sweeper.
  // `terminate` ends the process once the ordered shutdown is complete.
  static std::shared_ptr<EngineLifecycle> create(Runtime& runtime, Services services,
                                                 OrderedShutdown::Terminate terminate, bool ownsProcessSignals);
  ~EngineLifecycle() override;

  // ---- The boot steps, in the order the server's run awaits them.
  asio::awaitable<void> armSignals();
  void announceSupervision();
  void announceAddressConfiguration();
  asio::awaitable<void> loadPersistence();
  asio::awaitable<void> announceTrackNaming();
  asio::awaitable<void> repairAbandonedRecordings();
  asio::awaitable<void> configureClock();
  asio::awaitable<void> wireEngineOutputs();
  asio::awaitable<void> settleEngine();
  asio::awaitable<void> restoreArmedTracks();
  asio::awaitable<void> startPeriodicServices();

  // The eleven steps in order. When a step fails after the engine started,
  // the engine is stopped and its recordings closed before the error goes
  // on, so nothing is left half written.
  asio::awaitable<void> bootstrap();

  // Part of the ordered shutdown; stopping twice does nothing.
  asio::awaitable<void> stopPeriodicServices();

  // The ordered shutdown, or the one under way.
  asio::awaitable<int> shutdown(ShutdownReason reason) override;
  bool shutdownRequested() const { return shutdown_->requested(); }
  // A restart accepted by a request: the late start on a server that comes
  // up meanwhile arms nothing, so the next process arms the tracks.
  void promiseShutdown() override { shutdownPromised_ = true; }

  LifecycleStage stage() const { return contract_.stage(); }

  const std::shared_ptr<BusService>& busService() const { return busService_; }
  const std::shared_ptr<HWLabelService>& hwLabelService() const { return hwLabelService_; }
  const std::shared_ptr<BusStreamRegistry>& streamRegistry() const { return streamRegistry_; }
  const std::shared_ptr<SessionSweeper>& sweeper() const { return sweeper_; }
  const Services& services() const { return services_; }

 private:
  struct ConstructionKey {};

 public:
  EngineLifecycle(ConstructionKey, Runtime& runtime, Services services, OrderedShutdown::Terminate terminate,
                  bool ownsProcessSignals);

 private:
  void buildServices();
  asio::awaitable<void> reapSession(MonitorSession session);
  // The JACK server the auto-start waited for (boot_engine.cpp): the device
  // list is watched until the server runs, and the engine is then started
  // on it and the tracks re-armed as the boot would have done.
  // A start on it that fails keeps it awaited (server_start_retry.hpp).
  void awaitWantedServer();
  void stopAwaitingServer();
  void retryAfterFailure();
  asio::awaitable<void> startOnWantedServer();
  asio::awaitable<void> endLateStart();
  bool shutdownComing() const { return shutdownPromised_ || shutdown_->requested(); }
  asio::awaitable<BootArmReport> rearmTracks();
  asio::awaitable<void> closeEngineAfterFailedBoot();

  Runtime& runtime_;
  Services services_;
  bool ownsProcessSignals_;
  std::shared_ptr<OrderedShutdown> shutdown_;
  BootContract contract_;
  ShutdownSignals signals_;
  AutoStartResult autoStartResult_;
  std::shared_ptr<BusStreamRegistry> streamRegistry_;
  std::shared_ptr<BusService> busService_;
  std::shared_ptr<HWLabelService> hwLabelService_;
  std::shared_ptr<SessionSweeper> sweeper_;
  platform::PropertyListener serverListener_;
  ServerStartRetry serverRetry_;
  std::shared_ptr<asio::steady_timer> retryTimer_;
  // Hears the audio servers whose library stops or starts answering.
  platform::PropertyListener stallListener_;
  bool lateStartUnderWay_ = false;
  bool shutdownPromised_ = false;
};

}  // namespace zx4
