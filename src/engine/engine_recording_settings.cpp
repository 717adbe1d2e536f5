// New recording settings and new time-synchronisation settings: checked,
// adopted into the engine's copy of the global settings, saved, and only
// then announced. A save that fails puts the previous settings back and
// reaches the caller, so memory, file and clients never disagree.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/gate_times.hpp"
#include "engine/settings_input_error.hpp"
#include "naming/file_naming.hpp"
#include "naming/track_naming_error.hpp"
#include "ntp/time_synchronization.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
// The checks come before the cached copy is touched, so settings refused by an exception leave
// those in force as they were; only a failed save needs undoing.
AudioEngine::Awaitable<void> AudioEngine::updateRecordingSettings(RecordingSettings settings) {
  settings = settings.validated();
  checkRecordingSettings(settings);
  // An empty pattern keeps the one in force.
  if (settings.fileNamePattern.empty()) settings.fileNamePattern = cachedGlobalSettings_.recording.fileNamePattern;
  const std::string pattern = FileNaming::patternOrDefault(settings.fileNamePattern);
  // Both sides pass through the default, so leaving the default pattern in force does not count as
  // a change. An unchanged pattern is not judged again: other settings can be saved even while two
  // tracks clash under it.
  if (pattern != FileNaming::patternOrDefault(cachedGlobalSettings_.recording.fileNamePattern)) {
    FileNaming::validate(pattern);
    const auto rendered = FileNaming::renderedNames(pattern, tracksForNaming(), locationConvention_,
                                                    AudioFileFormat::wav, *clock_);
    if (const auto collision = FileNaming::firstCollision(pattern, rendered, std::nullopt, locationConvention_)) {
      Log::settings().info("File name pattern refused: it does not distinguish two tracks",
                           {{"pattern", pattern}, {"filename", collision->filename}});
      throw TrackNamingError::forCollision(*collision);
    }
  }

  // From here to the drop nothing suspends: no other request sees half of it.
  const RecordingSettings previous = cachedGlobalSettings_.recording;
  cachedGlobalSettings_.recording = settings;
  // Without a coordinator there is nothing to tell: the next one is built from the settings cached
  // above.
  if (recording_.coordinator()) {
    recording_.coordinator()->applyNewSplitSizes(settings.primarySplitSizeMB, settings.secondarySplitSizeMB);
    recording_.coordinator()->applyNewFsyncInterval(settings.fsyncIntervalSeconds);
  }
  // The drop is evaluated before the teardown can suspend, so a recording started during that wait
  // asks for a coordinator under the new settings.
  co_await recording_.tearDown(recording_.drop("RecordingCoordinator invalidated for new settings"));

  // This also carries a new pattern to the clients, since the tracks' save publishes the naming
  // report.
  const int tracksUpdated = co_await updateAllTracks(gateTimesOf(settings));
  Log::settings().info("Threshold gate timing propagated to tracks",
                       {{"attackTimeMs", settings.attackTimeMs},
                        {"releaseTimeMs", settings.releaseTimeMs},
                        {"tracksUpdated", tracksUpdated}});
  // The failure comes back as a value because the rollback awaits, which C++ forbids inside a
  // catch handler.
  if (const auto failure = co_await trySaveGlobalSettings()) {
    cachedGlobalSettings_.recording = previous;
    // The tracks took the new gate times before the save: an attack changed from 10 to 20 ms must
    // return to 10 here too.
    co_await updateAllTracks(gateTimesOf(previous));
    std::rethrow_exception(failure);
  }
  Log::settings().info("Recording settings updated",
                       {{"primaryPath", settings.primaryPath},
                        {"primaryFormat", audioFileFormatText(settings.primaryFormat)}});
}

// The synchronisation hears of the settings only after the save, so a failure has just the cached
// copy to put back.
AudioEngine::Awaitable<void> AudioEngine::updateSyncSettings(SyncSettings settings) {
  const SyncSettings previous = cachedGlobalSettings_.sync;
  cachedGlobalSettings_.sync = settings;
  if (const auto failure = co_await trySaveGlobalSettings()) {
    cachedGlobalSettings_.sync = previous;
    std::rethrow_exception(failure);
  }
  if (timeSynchronization_) co_await timeSynchronization_->applySyncSettings(settings);
  Log::settings().info("Sync settings updated", {{"ntpServer", settings.ntpServer},
                                                 {"ntpIntervalMinutes", settings.ntpIntervalMinutes},
                                                 {"ntpEnabled", settings.ntpEnabled}});
}

// May be null: updates are then cached and saved without being applied to a running
// synchronisation.
void AudioEngine::setTimeSynchronization(std::shared_ptr<TimeSynchronization> target) {
  timeSynchronization_ = std::move(target);
}

}  // namespace zx4
