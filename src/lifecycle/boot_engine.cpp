// The two boot steps that bring the engine to work: the one auto-start from
// the saved audio configuration, then the re-arm of the tracks that were
// armed at the last stop.

#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"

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
  }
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
  logAutoStart(autoStartResult_);
  // Clients see the input device's standing as it is after the attempt.
  co_await engine.refreshActivity();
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

asio::awaitable<void> EngineLifecycle::restoreArmedTracks() {
  co_await contract_.enter(LifecycleStage::armRestored);
  auto& engine = *services_.audioEngine;
  const bool autoArm = engine.cachedGlobalSettings().autoArmOnBoot;
  const auto report = co_await engine.restoreArmedTracksAtBoot(autoArm, engine.running());
  engine.lifecycleReports().bootArm = report;
  logBootArm(autoArm, report);

  const auto stats = engine.trackTable().stateStats();
  const int engaged = stats.armed + stats.recording;
  if (engaged != report.rearmed) {
    throw contract_.fail(BootInvariant::tracksArmedWithoutAnnouncement(engaged, report.rearmed));
  }
}

}  // namespace zx4
