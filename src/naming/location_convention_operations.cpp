/*
 * Carries out previews, updates and reloads of the location convention between the engine and the
 * locations store. An update checks engaged tracks, the pattern and file-name collisions, awaits
 * the save, counts engaged tracks again, and hands the candidate to the engine last. A reload
 * passes checkReloaded() into the store's load, so that the file's convention is judged before the
 * store's memory changes. Tracks can be armed during an await, which is why one count before a
 * write is not enough.
 */
#include "naming/location_convention_operations.hpp"

#include "common/logging/log.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_reload_error.hpp"
#include "naming/track_naming_error.hpp"

namespace zx4 {

namespace asio = boost::asio;

// The engine and the store are held by reference and must outlive this object and its suspended
// coroutines.
LocationConventionOperations::LocationConventionOperations(
    LocationConventionHost& engine, LocationStore& store,
    std::shared_ptr<const TimeProvider> timeProvider)
    : engine_(engine), store_(store), timeProvider_(std::move(timeProvider)) {}

std::string LocationConventionOperations::fileNamePattern() const {
  return FileNaming::patternOrDefault(engine_.storedFileNamePattern());
}

void LocationConventionOperations::refuseWhileEngaged() const {
  const auto engaged = engine_.engagedTrackCounts();
  if (!engaged.any()) return;
  Log::settings().info("Location convention refused: tracks are armed or recording",
                       {{"armedTracks", engaged.armed}, {"recordingTracks", engaged.recording}});
  throw LocationConventionChangeError(engaged);
}

LocationConventionPreview LocationConventionOperations::preview(std::string_view pattern) const {
  // validate() refuses an empty pattern, so the engine's current one has to be substituted before
  // the evaluation.
  const std::string evaluated =
      pattern.empty() ? engine_.locationConvention().pattern() : std::string(pattern);
  return LocationConventionPreview::evaluate(evaluated, store_.all(), engine_.tracksForNaming(),
                                             fileNamePattern(), *timeProvider_);
}

std::optional<FileNaming::NameCollision> LocationConventionOperations::firstCollision(
    const LocationConvention& candidate) const {
  // The names of all tracks in the table are compared, not just those of engaged ones, since an
  // idle track may record later.
  const auto namePattern = fileNamePattern();
  const auto rendered = FileNaming::renderedNames(namePattern, engine_.tracksForNaming(), candidate,
                                                  AudioFileFormat::wav, *timeProvider_);
  return FileNaming::firstCollision(namePattern, rendered, std::nullopt, candidate);
}

// The pattern is taken by value because an awaitable runs its body only once it is awaited or
// spawned, when a caller's string may be gone. Engagement is tested before the pattern, so a bad
// pattern sent while a track is armed gets the conflict error.
asio::awaitable<LocationConvention> LocationConventionOperations::update(std::string pattern) {
  refuseWhileEngaged();
  LocationConvention::validate(pattern);
  LocationConvention candidate(pattern);

  if (const auto collision = firstCollision(candidate)) {
    Log::settings().info("Location convention refused: it does not distinguish two tracks",
                         {{"convention", pattern}, {"filename", collision->filename}});
    throw TrackNamingError::forCollision(*collision);
  }

  // Copied now because the save below replaces the store's convention; the restore writes this
  // copy back.
  const auto previous = store_.convention();
  co_await store_.setConvention(candidate);
  // A track armed while the file was being written would lose its recording
  // to the coordinator drop: put the store back and refuse instead.
  if (const auto engaged = engine_.engagedTrackCounts(); engaged.any()) {
    try {
      co_await store_.setConvention(previous);
    } catch (const std::exception& error) {
      Log::settings().error("Could not restore the previous location convention",
                            {{"convention", previous.pattern()}, {"error", error.what()}});
    }
    refuseWhileEngaged();
  }
  // When the count after the save shows no engaged track, nothing is awaited before this call, so
  // none can be armed on the control strand in between.
  engine_.adoptLocationConvention(candidate);
  co_return candidate;
}

// A file convention equal to the engine's needs no check: nothing changes.
void LocationConventionOperations::checkReloaded(const LocationConvention& fileConvention) const {
  if (fileConvention == engine_.locationConvention()) return;
  if (engine_.engagedTrackCounts().any()) {
    Log::settings().info("Locations reload refused: tracks are armed or recording",
                         {{"convention", fileConvention.pattern()}});
    throw LocationReloadError::recordingActive(fileConvention);
  }
  if (const auto collision = firstCollision(fileConvention)) {
    Log::settings().info("Locations reload refused: the file's convention does not distinguish two tracks",
                         {{"convention", fileConvention.pattern()}, {"filename", collision->filename}});
    throw LocationReloadError::conventionCollides(fileConvention,
                                                  TrackNamingError::forCollision(*collision).what());
  }
}

// The store runs the check right before it keeps what it read, and the
// engine adopts right after, with nothing awaited in between.
asio::awaitable<bool> LocationConventionOperations::reloadRegistry() {
  LocationStore::ConventionCheck check = [this](const LocationConvention& fileConvention) {
    checkReloaded(fileConvention);
  };
  co_await store_.load(std::move(check));
  // A file that changed only its locations ends here: the store has the new ones, while the engine
  // is left alone and keeps its recording coordinator.
  if (store_.convention() == engine_.locationConvention()) co_return false;
  engine_.adoptLocationConvention(store_.convention());
  co_return true;
}

}  // namespace zx4
