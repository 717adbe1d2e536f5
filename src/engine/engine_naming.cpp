// What the tracks' file names would be: the naming report under the stored
// pattern, the preview of a candidate pattern, and the engine's side of the
// location convention (its preview, its update and its adoption), and the
// report handed to clients whenever it changes. Every name is rendered at
// one instant frozen from the corrected clock; nothing here suspends except
// the convention update and the report's hand-over.

#include "common/logging/log.hpp"
#include "common/time/time_provider.hpp"
#include "engine/audio_engine.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_convention_operations.hpp"
#include "naming/location_store.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

// Reports are compared as rendered at this one instant, so that only a
// change of what names are built from counts as a change.
const FrozenClock kComparisonClock{SystemTime{}};

}  // namespace

std::vector<Track> AudioEngine::tracksForNaming() const {
  std::vector<Track> tracks;
  tracks.reserve(trackTable_.tracks().size());
  for (const auto& [id, track] : trackTable_.tracks()) tracks.push_back(track);
  return tracks;
}

std::string AudioEngine::storedFileNamePattern() const {
  return cachedGlobalSettings_.recording.fileNamePattern;
}

EngagedTrackCounts AudioEngine::engagedTrackCounts() const {
  const TrackStateStats stats = trackTable_.stateStats();
  return EngagedTrackCounts{stats.armed, stats.recording};
}

// Clashes do not depend on the extension: every name carries the WAV one.
TrackNamingReport AudioEngine::trackNamingReport() const { return trackNamingReportAt(*clock_); }

TrackNamingReport AudioEngine::trackNamingReportAt(const TimeProvider& clock) const {
  const std::string pattern = FileNaming::patternOrDefault(storedFileNamePattern());
  const auto rendered =
      FileNaming::renderedNames(pattern, tracksForNaming(), locationConvention_, AudioFileFormat::wav, clock);
  return TrackNamingReport::evaluate(pattern, rendered, locationConvention_);
}

void AudioEngine::setTrackNamingCallback(TrackNamingAnnouncer::Callback callback) {
  trackNaming_.setCallback(std::move(callback), trackNamingReportAt(kComparisonClock));
}

// Called after every change of the tracks (their save), of the pattern
// (which reaches the tracks' save through the gate times it pushes) and of
// the convention.
AudioEngine::Awaitable<bool> AudioEngine::publishTrackNaming() {
  if (!trackNaming_.hasCallback()) co_return false;
  co_return co_await trackNaming_.publish(trackNamingReport(), trackNamingReportAt(kComparisonClock));
}

FileNamePreview AudioEngine::fileNamePreview(std::string_view pattern) const {
  const std::string evaluated =
      pattern.empty() ? FileNaming::patternOrDefault(storedFileNamePattern()) : std::string(pattern);
  return FileNamePreview::evaluate(evaluated, tracksForNaming(), locationConvention_,
                                   cachedGlobalSettings_.recording.primaryFormat, *clock_);
}

LocationConventionPreview AudioEngine::locationConventionPreview(std::string_view pattern) {
  return LocationConventionOperations(*this, *locationStore_, clock_).preview(pattern);
}

AudioEngine::Awaitable<LocationConvention> AudioEngine::updateLocationConvention(std::string pattern) {
  const auto self = shared_from_this();  // the operations hold a reference across their awaits
  LocationConventionOperations operations(*this, *locationStore_, clock_);
  const LocationConvention convention = co_await operations.update(std::move(pattern));
  co_await publishTrackNaming();
  co_return convention;
}

// True when the file's convention replaced the engine's.
AudioEngine::Awaitable<bool> AudioEngine::reloadLocations() {
  const auto self = shared_from_this();  // the operations hold a reference across their awaits
  LocationConventionOperations operations(*this, *locationStore_, clock_);
  const bool conventionChanged = co_await operations.reloadRegistry();
  if (conventionChanged) co_await publishTrackNaming();
  co_return conventionChanged;
}

// Recordings already named keep their names; the next coordinator names
// files with the new convention.
void AudioEngine::adoptLocationConvention(const LocationConvention& convention) {
  locationConvention_ = convention;
  recording_.tearDownLater(recording_.drop("RecordingCoordinator invalidated for the new location convention"), shared_from_this());
}

}  // namespace zx4
