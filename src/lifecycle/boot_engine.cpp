// The two boot steps that bring the engine to work: the one auto-start from
// the saved audio configuration, then the re-arm of the tracks that were
// armed at the last stop. When the wanted device is a JACK server that does
// not run yet, or whose start fails, both happen later, when a start on the
// server succeeds.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/engine/engine_messages.hpp"
#include "api/live/state_hub.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "devices/device_query_helper.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "platform/audio_hardware.hpp"

namespace zx4 {
namespace {

void logAutoStart(const AutoStartResult& result) {
  const auto& log = Log::server();
  switch (result.kind) {
    case AutoStartResult::Kind::started:
      // A notice: what the operator looks for among the start-up records.
      log.notice("Engine auto-started successfully");
      return;
    case AutoStartResult::Kind::noConfig:
      log.notice("No audio config for auto-start, waiting for manual start");
      return;
    case AutoStartResult::Kind::devicesMissing:
      log.warning(
          "Auto-start skipped: devices from saved config not present on this machine — config cleaned, user should "
          "reselect interface",
          {{"missing", json::textArray(result.missing)}});
      return;
    case AutoStartResult::Kind::startFailed:
      log.error("Auto-start failed", {{"error", result.error}});
      return;
    case AutoStartResult::Kind::waitingForServer:
      log.warning("Waiting for " + result.server->description + " \u2014 the engine starts on it when the server runs",
                  {{"uid", result.server->deviceUID}});
      return;
  }
}

// A start on a followed server that failed: it is tried again, and the
// retry logs the tries.
bool failedOnServer(const AutoStartResult& result) {
  return result.kind == AutoStartResult::Kind::startFailed && result.server;
}

void logRecordingsClosedDuringShutdown(int closed) {
  Log::audio().warning("Recordings opened during shutdown were closed", {{"recordingsClosed", closed}});
}

void logBootArm(bool autoArmOnBoot, const BootArmReport& report) {
  LogMetadata metadata{{"autoArmOnBoot", autoArmOnBoot},
                       {"previouslyArmed", report.previouslyArmed},
                       {"rearmed", report.rearmed},
                       {"leftIdle", report.leftIdle()},
                       {"outcome", bootArmOutcomeText(report.outcome)}};
  if (report.announces()) metadata.emplace_back("announcement", report.described());
  if (report.tone() == "warning") {
    Log::audio().warning("Boot arm state degraded", metadata);
    return;
  }
  Log::audio().info("Boot arm state settled", metadata);
}

}  // namespace

asio::awaitable<void> EngineLifecycle::settleEngine() {
  co_await contract_.enter(LifecycleStage::engineSettled);
  auto& engine = *services_.audioEngine;
  autoStartResult_ = co_await engine.tryAutoStart();
  if (!failedOnServer(autoStartResult_)) logAutoStart(autoStartResult_);
  // Clients see the input device's standing as it is after the attempt.
  co_await engine.refreshActivity();
  if (autoStartResult_.server) awaitWantedServer();
  if (failedOnServer(autoStartResult_)) retryAfterFailure();
  if (autoStartResult_.kind != AutoStartResult::Kind::started) co_return;

  if (shutdown_->requested()) {
    Log::server().warning("Engine finished starting during shutdown — tearing it back down");
    co_await engine.stop(EngineStopReason::requested);
    const int closed = co_await engine.closeAllRecordings();
    if (closed > 0) logRecordingsClosedDuringShutdown(closed);
    co_return;
  }
  if (!engine.running()) throw contract_.fail(BootInvariant(BootInvariant::Kind::engineNotRunningAfterStart));
}

asio::awaitable<BootArmReport> EngineLifecycle::rearmTracks() {
  auto& engine = *services_.audioEngine;
  const bool autoArm = engine.cachedGlobalSettings().autoArmOnBoot;
  const auto report = co_await engine.restoreArmedTracksAtBoot(autoArm, engine.running());
  engine.lifecycleReports().bootArm = report;
  logBootArm(autoArm, report);
  co_return report;
}

asio::awaitable<void> EngineLifecycle::restoreArmedTracks() {
  co_await contract_.enter(LifecycleStage::armRestored);
  const auto report = co_await rearmTracks();
  const auto stats = services_.audioEngine->trackTable().stateStats();
  const int engaged = stats.armed + stats.recording;
  if (engaged != report.rearmed) {
    throw contract_.fail(BootInvariant::tracksArmedWithoutAnnouncement(engaged, report.rearmed));
  }
}

// Every change of the device list is a look: the server's arrival is one,
// and so is its leaving, which lets its return be tried at once.
void EngineLifecycle::awaitWantedServer() {
  if (serverListener_) return;
  const std::weak_ptr<EngineLifecycle> weakSelf = weak_from_this();
  const ControlExecutor control = runtime_.control();
  const std::string task = "start on " + autoStartResult_.server->description;
  serverListener_ = std::make_shared<const platform::PropertyListenerFunction>(
      [weakSelf, control, task](platform::ObjectID, const std::vector<platform::PropertyAddress>&) {
        spawnDetached(
            control,
            [weakSelf]() -> asio::awaitable<void> {
              if (const auto self = weakSelf.lock()) co_await self->startOnWantedServer();
            },
            task);
      });
  services_.hardware->addPropertyListener(
      platform::kSystemObject, platform::globalAddress(platform::Selector::devices), serverListener_);
  // The server may have come up between the auto-start's look and now.
  spawnDetached(
      control,
      [weakSelf]() -> asio::awaitable<void> {
        if (const auto self = weakSelf.lock()) co_await self->startOnWantedServer();
      },
      task);
}

void EngineLifecycle::stopAwaitingServer() {
  if (retryTimer_) retryTimer_->cancel();
  retryTimer_.reset();
  if (!serverListener_) return;
  services_.hardware->removePropertyListener(
      platform::kSystemObject, platform::globalAddress(platform::Selector::devices), serverListener_);
  serverListener_.reset();
}

// The next try on a server that stays listed and refused the engine's
// client comes after the retry's delay; a server that leaves meanwhile is
// tried as soon as it is back.
void EngineLifecycle::retryAfterFailure() {
  const auto delay = serverRetry_.failed(autoStartResult_.server->description, autoStartResult_.error,
                                         autoStartResult_.clientRefused);
  if (retryTimer_) retryTimer_->cancel();
  retryTimer_.reset();
  if (!delay) return;
  auto timer = std::make_shared<asio::steady_timer>(runtime_.control(), *delay);
  retryTimer_ = timer;
  const std::weak_ptr<EngineLifecycle> weakSelf = weak_from_this();
  spawnDetached(
      runtime_.control(),
      [weakSelf, timer]() -> asio::awaitable<void> {
        boost::system::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        const auto self = weakSelf.lock();
        if (cancelled || !self || self->retryTimer_ != timer) co_return;
        self->serverRetry_.delayOver();
        co_await self->startOnWantedServer();
      },
      "retry of the start on " + autoStartResult_.server->description);
}

// The auto-start again, now that the server runs: it reads the saved
// configuration anew, so a choice written meanwhile is the one started. A
// start that fails on the server keeps the server awaited.
asio::awaitable<void> EngineLifecycle::startOnWantedServer() {
  auto& engine = *services_.audioEngine;
  if (!serverListener_ || lateStartUnderWay_ || shutdownComing() || engine.running()) co_return;
  const bool listed = DeviceQueryHelper::findDeviceByUID(*services_.hardware, autoStartResult_.server->deviceUID)
                          .has_value();
  if (!listed) serverRetry_.serverGone();
  // Unlisted, the auto-start only says that it waits, which the detail of a
  // failure gives way to; listed, the retry paces the tries.
  const bool waiting = autoStartResult_.kind == AutoStartResult::Kind::waitingForServer;
  if (listed ? !serverRetry_.mayTryNow() : waiting) co_return;
  lateStartUnderWay_ = true;
  autoStartResult_ = co_await engine.tryAutoStart();
  lateStartUnderWay_ = false;
  if (!failedOnServer(autoStartResult_)) logAutoStart(autoStartResult_);
  co_await engine.refreshActivity();
  if (autoStartResult_.kind == AutoStartResult::Kind::started || !autoStartResult_.server) {
    co_await endLateStart();
    co_return;
  }
  // Gone again before the start looked, or refused: the server stays awaited.
  if (failedOnServer(autoStartResult_)) retryAfterFailure();
  services_.stateHub->broadcast(engineRunStateMessage(engine.running(), engine.stopDetail()));
}

// The engine runs, or the saved configuration no longer wants the server.
asio::awaitable<void> EngineLifecycle::endLateStart() {
  auto& engine = *services_.audioEngine;
  stopAwaitingServer();
  serverRetry_.ended(engine.running());
  // The re-arm would clear the marks that the next process arms from.
  if (shutdownComing()) {
    if (engine.running()) co_await engine.stop(EngineStopReason::requested);
    co_return;
  }
  if (engine.running()) co_await rearmTracks();
  services_.stateHub->broadcast(engineRunStateMessage(engine.running(), engine.stopDetail()));
}

}  // namespace zx4
