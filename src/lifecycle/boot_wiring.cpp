// Three consecutive boot steps after the stores are loaded: the repair of
// recordings left open by an unclean exit, the clock's settings, and the
// wiring of the engine's notifications to the live-state hub.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "api/devices/device_messages.hpp"
#include "api/engine/engine_messages.hpp"
#include "api/live/state_hub.hpp"
#include "api/recording/recording_messages.hpp"
#include "api/tracks/track_messages.hpp"
#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "monitoring/bus_stream_registry.hpp"
#include "naming/file_collision_ledger.hpp"
#include "ntp/ntp_service.hpp"
#include "platform/audio_hardware.hpp"
#include "recording/wav_repair.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// A leading "~" is the operator's home folder.
fs::path expandedFolder(const std::string& path) {
  // Only a bare "~" or a "~/" prefix is expanded. With a home of /home/op, "~/takes" becomes
  // /home/op/takes, while "~op/takes" and absolute paths come back unchanged.
  if (path == "~") return paths::homeDirectory();
  // Both characters are dropped, the slash too: joining a path that begins with a slash would
  // discard the home folder and start again at the root.
  if (path.starts_with("~/")) return paths::homeDirectory() / path.substr(2);
  return path;
}

std::vector<fs::path> recordingFolders(const RecordingSettings& recording) {
  // The primary folder is in the list even when no secondary one is set, so the list is never
  // empty.
  std::vector<fs::path> folders{expandedFolder(recording.primaryPath)};
  if (recording.secondaryPath) folders.push_back(expandedFolder(*recording.secondaryPath));
  return folders;
}

void logRepair(const WAVRepair::Summary& summary, std::chrono::steady_clock::duration elapsed) {
  LogMetadata metadata{{"scanned", summary.scanned},
                       {"repaired", summary.repaired},
                       {"removed", summary.removed},
                       {"skipped", summary.skipped},
                       {"failed", summary.failed},
                       {"elapsedMs", static_cast<long long>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())}};
  // One file repaired, removed or failed is enough for a warning. Files that were only scanned or
  // skipped leave the record at info, without the recovered seconds.
  if (summary.repaired > 0 || summary.removed > 0 || summary.failed > 0) {
    char seconds[32];
    // Fixed to three decimals, so 12.5 is logged as "12.500".
    std::snprintf(seconds, sizeof seconds, "%.3f", summary.recoveredSeconds);
    metadata.emplace_back("recoveredSeconds", seconds);
    Log::audio().warning("WAV repair pass repaired recordings left by an unclean exit", metadata);
    return;
  }
  Log::audio().info("WAV repair pass: every recording was closed cleanly", metadata);
}

void logRepairFailed(const std::string& error) {
  Log::audio().error("WAV repair pass could not run", {{"error", error}});
}

void logClock(const SyncSettings& sync) {
  Log::server().info("NTP sync configured from settings", {{"server", sync.ntpServer},
                                                           {"intervalMinutes", sync.ntpIntervalMinutes},
                                                           {"enabled", sync.ntpEnabled}});
}

// Takes the hub and the report by value because it runs detached: the coroutine keeps its own
// copies after the observer that started it has returned and its report reference is no longer
// valid.
asio::awaitable<void> broadcastCollisions(std::shared_ptr<StateHub> hub, FileCollisionReport report) {
  hub->broadcast(fileCollisionsStateMessage(report));
  co_return;
}

// An audio server whose library stops or starts answering changes the
// machine report, and the stopped engine's reason when it wants that server.
asio::awaitable<void> broadcastServerStalls(std::shared_ptr<StateHub> hub, std::weak_ptr<AudioEngine> weakEngine) {
  // The weak pointer lets a broadcast that is still queued find the engine gone and send nothing.
  // Once locked, the engine stays alive until the coroutine ends.
  const auto engine = weakEngine.lock();
  if (!engine) co_return;
  hub->broadcast(machineStateMessage(engine->machineReport()));
  if (!engine->running()) hub->broadcast(engineRunStateMessage(false, engine->stopDetail()));
}

}  // namespace

asio::awaitable<void> EngineLifecycle::repairAbandonedRecordings() {
  co_await contract_.enter(LifecycleStage::recordingsRepaired);
  // The folders are worked out here and moved into the closure, so the sweep on the blocking
  // runner reads its own list and never the engine's cached settings.
  auto sweep = [folders = recordingFolders(services_.audioEngine->cachedGlobalSettings().recording)] {
    return WAVRepair::sweep(folders);
  };
  const auto start = std::chrono::steady_clock::now();
  // Stays empty unless the sweep returns a summary, which is how the code below tells a failed
  // pass from one that found nothing to repair.
  std::optional<WAVRepair::Summary> summary;
  std::string failure;
  try {
    // Awaited, so the step does not end before the sweep does, and the file work stays off the
    // control strand.
    summary = co_await runtime_.blocking().run(std::move(sweep));
  } catch (const std::exception& error) {
    // Copied into a string because the text of what() may not outlive the exception, which ends
    // with this handler. The failure is logged below and not rethrown, so the boot goes on.
    failure = error.what();
  }
  // A pass that could not run is reported as such, never as a clean one.
  if (!summary) {
    logRepairFailed(failure);
    co_return;
  }
  // The time runs from before the hand-over to the runner, so it includes any wait for a free
  // worker as well as the sweep.
  logRepair(*summary, std::chrono::steady_clock::now() - start);
}

asio::awaitable<void> EngineLifecycle::configureClock() {
  co_await contract_.enter(LifecycleStage::clockConfigured);
  // A copy, so the service and the log record below work from the same values.
  const auto sync = services_.audioEngine->cachedGlobalSettings().sync;
  // The service takes the saved settings before the engine is given a handle to it, so a later
  // change passed on by the engine cannot be overwritten by these older ones.
  services_.ntp->adoptSyncSettings(sync);
  // Later changes of the settings reach the service through the engine.
  services_.audioEngine->setTimeSynchronization(services_.ntp);
  logClock(sync);
}

// Installs every callback first and only then checks that the engine holds the required ones; the
// first one missing is logged and thrown as a broken invariant. The stage has already moved by
// then, so the step cannot simply be entered again.
asio::awaitable<void> EngineLifecycle::wireEngineOutputs() {
  co_await contract_.enter(LifecycleStage::outputsWired);
  auto& engine = *services_.audioEngine;
  const auto hub = services_.stateHub;
  // The hub is captured by value because the engine keeps the callback after this function
  // returns. The co_return is what makes the lambda a coroutine, and with no co_await in it the
  // broadcast is done before the engine's await resumes.
  engine.setSaveStateCallback([hub](bool saving) -> asio::awaitable<void> {
    hub->broadcast(savingStateMessage(saving));
    co_return;
  });
  // The engine stores this callback, so a strong pointer to itself inside would form a cycle and
  // keep it from ever being destroyed.
  engine.setSelfStopCallback([hub, weakEngine = std::weak_ptr<AudioEngine>(services_.audioEngine)](
                                 EngineStopReason reason) -> asio::awaitable<void> {
    const auto engine = weakEngine.lock();
    // If the engine is already gone, the stop is still broadcast with its reason, only without the
    // detail.
    hub->broadcast(engineStoppedStateMessage(reason, engine ? engine->stopDetail() : std::nullopt));
    co_return;
  });
  // A plain function rather than a coroutine: the broadcast happens within the engine's call.
  // Unlike the self-stop callback, it sends nothing once the engine is gone, since all it reports
  // is read from the engine.
  engine.setRunStateCallback([hub, weakEngine = std::weak_ptr<AudioEngine>(services_.audioEngine)] {
    if (const auto engine = weakEngine.lock()) {
      hub->broadcast(engineStartStateMessage(engine->running(), engine->starting(), engine->stopDetail()));
    }
  });
  engine.setClockAdvisoryCallback([hub](ClockAdvisory advisory) -> asio::awaitable<void> {
    hub->broadcast(clockAdvisoryStateMessage(advisory));
    co_return;
  });
  engine.setActivityCallback([hub](ActivityReport report) -> asio::awaitable<void> {
    hub->broadcast(activityStateMessage(report));
    co_return;
  });
  engine.setTrackNamingCallback([hub](TrackNamingReport report) -> asio::awaitable<void> {
    hub->broadcast(trackNamingStateMessage(report));
    co_return;
  });
  engine.setTrackConditionCallback([hub](Track track) -> asio::awaitable<void> {
    hub->broadcast(trackConditionStateMessage(track));
    co_return;
  });
  // Called on the recording thread after the ledger's lock is released: it
  // must not wait, so the broadcast is handed to the control strand.
  engine.fileCollisions().setObserver([hub, executor = runtime_.control()](const FileCollisionReport& report) {
    // The report arrives by reference, but calling broadcastCollisions copies it into the
    // coroutine here, on the calling thread, before the strand takes over.
    spawnDetached(executor, broadcastCollisions(hub, report), "file collision broadcast");
  });
  engine.busSync()->setStreamRegistry(streamRegistry_);
  // Called on the hardware's notification pool: handed to the control strand.
  stallListener_ = std::make_shared<const platform::PropertyListenerFunction>(
      [hub, weakEngine = std::weak_ptr<AudioEngine>(services_.audioEngine), executor = runtime_.control()](
          platform::ObjectID, const std::vector<platform::PropertyAddress>&) {
        // Only the hand-over happens on the notifying thread; the engine is locked and read later,
        // on the strand, so clients get its state as of then.
        spawnDetached(executor, broadcastServerStalls(hub, weakEngine), "server stall broadcast");
      });
  services_.hardware->addPropertyListener(platform::kSystemObject,
                                          platform::globalAddress(platform::Selector::serverStalls), stallListener_);

  using Kind = BootInvariant::Kind;
  // These checks read back what the engine holds instead of trusting the calls above, so a setter
  // that stored nothing ends the boot here and not as a silent gap for clients.
  if (!engine.hasSaveStateCallback()) throw contract_.fail(BootInvariant(Kind::saveStateCallbackNotRegistered));
  if (!engine.hasSelfStopCallback()) throw contract_.fail(BootInvariant(Kind::selfStopCallbackNotRegistered));
  if (!engine.hasClockAdvisoryCallback()) {
    throw contract_.fail(BootInvariant(Kind::clockAdvisoryCallbackNotRegistered));
  }
  if (!engine.hasActivityCallback()) throw contract_.fail(BootInvariant(Kind::activityCallbackNotRegistered));
  if (!engine.fileCollisions().hasObserver()) {
    throw contract_.fail(BootInvariant(Kind::fileCollisionObserverNotRegistered));
  }
  // Tests the pointer the bus sync holds, so a streamRegistry_ that was still null when passed on
  // above is caught here as well.
  if (!engine.busSync()->streamRegistry()) throw contract_.fail(BootInvariant(Kind::streamRegistryNotRegistered));
}

}  // namespace zx4
