// The three loops of a booted process: the engine heartbeat (only while the
// engine runs), the monitor-session sweeper and the NTP periodic sync (only
// when enabled). Started by the last boot step, stopped first by the ordered
// shutdown.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "monitoring/session_sweeper.hpp"
#include "ntp/ntp_service.hpp"

namespace zx4 {
namespace {

constexpr double kHeartbeatIntervalSeconds = 1.0 / 30.0;

void logRunning(bool heartbeat, bool ntpSync) {
  Log::server().info("Periodic services running",
                     {{"heartbeat", heartbeat}, {"sessionSweeper", true}, {"ntpSync", ntpSync}});
}

}  // namespace

asio::awaitable<void> EngineLifecycle::startPeriodicServices() {
  co_await contract_.enter(LifecycleStage::servicesRunning);
  auto& engine = *services_.audioEngine;
  const bool running = engine.running();
  using Kind = BootInvariant::Kind;
  if (running) {
    // The engine's start made the heartbeat; a second start keeps that one.
    co_await engine.startHeartbeat(kHeartbeatIntervalSeconds);
    if (!engine.heartbeatIsBeating()) throw contract_.fail(BootInvariant(Kind::heartbeatNotBeating));
  }
  sweeper_->start();
  if (!sweeper_->running()) throw contract_.fail(BootInvariant(Kind::sessionSweeperNotRunning));

  auto& ntp = *services_.ntp;
  ntp.startPeriodicSync();
  const auto& sync = engine.cachedGlobalSettings().sync;
  if (sync.ntpEnabled && sync.ntpIntervalMinutes >= 1 && !ntp.isPeriodicSyncArmed()) {
    throw contract_.fail(BootInvariant(Kind::ntpSyncNotArmed));
  }
  logRunning(running, ntp.isPeriodicSyncArmed());
}

asio::awaitable<void> EngineLifecycle::stopPeriodicServices() {
  if (!contract_.markServicesStopped()) co_return;
  co_await services_.audioEngine->stopHeartbeat(EngineStopReason::requested);
  services_.ntp->stopPeriodicSync();
  sweeper_->stop();
  Log::server().info("Periodic services stopped");
}

}  // namespace zx4
