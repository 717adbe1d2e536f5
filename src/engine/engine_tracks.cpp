// The engine's track operations: create, delete, apply levels to all, save,
// and telling clients of a track's recording failure or missing input.
// The render core chooses the lowest free slot, so a new track takes the
// lowest free id.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/engine_standing.hpp"
#include "engine/gate_times.hpp"
#include "engine/settings_input_error.hpp"
#include "naming/declared_couples.hpp"
#include "naming/location_store.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/decibel_gain.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"
#include "settings/persisted_track.hpp"
#include "settings/settings_store.hpp"
#include "tracks/default_location.hpp"

namespace zx4 {
namespace {

// A track loaded engaged that the boot could not arm yet, since the engine
// did not run, and that the operator has not set since: it is written
// armed, so that the next process arms it as this one would have.
bool awaitsBootRearm(const Track& track, const std::vector<std::uint16_t>& previouslyArmed) {
  return track.trackState == TrackRecordingState::idle &&
         std::ranges::find(previouslyArmed, track.id) != previouslyArmed.end();
}

}  // namespace

AudioEngine::Awaitable<std::optional<Track>> AudioEngine::createTrack(
    std::optional<std::string> location, std::optional<std::string> sublocation,
    std::string language) {
  if (location && !declares(locationStore_->all(), *location, sublocation)) {
    Log::audio().info("Track creation refused: location not declared",
                      {{"location", locationConvention_.contract(*location, sublocation)}});
    throw TrackLocationError::refusing(*location, sublocation, locationConvention_);
  }
  const auto slot = TrackSlot::fromIndex(render::Track_create(renderState_.bookkeeping()));
  if (!slot) {
    Log::audio().warning("Failed to create track: max tracks reached");
    co_return std::nullopt;
  }
  Track track;
  track.id = slot->trackId();
  track.location = location.value_or(std::string(kDefaultLocation));
  track.sublocation = location ? sublocation : defaultSublocation(track.id);
  track.language = std::move(language);
  // The recording settings' gate times, which every other track was given.
  trackTable_.add(track, trackGateTimesOf(cachedGlobalSettings_.recording));
  trackTable_.writeSlot(track, TrackRecordingState::idle);
  // Written at the rate the render core runs at now, so the slot holds the
  // same durations whatever that rate is.
  trackTable_.applyGateTimes(track.id);
  Log::audio().info("Track created",
                    {{"id", track.id},
                     {"location", locationConvention_.contract(track.location, track.sublocation)},
                     {"language", track.language}});
  co_await saveTracksToSettings();
  co_return track;
}

AudioEngine::Awaitable<bool> AudioEngine::deleteTrack(std::uint16_t id) {
  if (!trackTable_.tracks().contains(id)) {
    Log::audio().warning("Failed to delete track: not found", {{"id", id}});
    co_return false;
  }
  // In the track's turn, so no start queued before can reach a freed slot.
  bool success = false;
  const auto self = shared_from_this();
  TrackRecordingQueue::Operation removal = [self, id, &success]() -> Awaitable<void> {
    success = co_await self->deleteTrackNow(id);
  };
  co_await recording_.queue().run(id, std::move(removal));
  co_await saveTracksToSettings();
  co_return success;
}

// The recorder that holds the track is stopped and removed (on the blocking
// pool) before the slot is freed.
AudioEngine::Awaitable<bool> AudioEngine::deleteTrackNow(std::uint16_t id) {
  if (auto coordinator = recording_.coordinator(); coordinator && coordinator->hasRecorder(id)) {
    auto remove = [coordinator = std::move(coordinator), id]() mutable {
      coordinator->removeRecorder(id);
      coordinator.reset();
    };
    co_await runtime_.blocking().run(std::move(remove));
  }
  if (!trackTable_.tracks().contains(id)) co_return false;  // deleted by another request meanwhile
  trackTable_.erase(id);
  gateTakes_.forget(id);
  // A track made later under the same id is not the one to arm again.
  std::erase(previouslyArmedTrackIds_, id);
  const auto slot = TrackSlot::fromTrackId(id);
  const bool success = slot && render::Track_delete(renderState_.bookkeeping(), slot->index());
  Log::audio().info("Track deleted", {{"id", id}, {"success", success}});
  co_return success;
}

AudioEngine::Awaitable<void> AudioEngine::saveTracksToSettings(bool namingChanged) {
  co_await saveTracksUpTo(markTracksChanged());
  co_await publishSavedTracks(namingChanged);
}

// Saves are taken in turn. A request that finds a save under way waits for
// its turn; by then the table may already be written by a save that began
// after the request (one of the requests queued with it took the turn
// first), and then it has nothing left to write. Otherwise its save writes
// every change made so far, for itself and for the requests behind it.
AudioEngine::Awaitable<void> AudioEngine::saveTracksUpTo(std::uint64_t version) {
  const auto turn = co_await tracksSaveTurns_.enter();
  if (tracksSavedVersion_ >= version) co_return;
  const std::uint64_t writing = tracksVersion_;
  std::vector<PersistedTrack> persisted;
  persisted.reserve(trackTable_.tracks().size());
  // While the engine stands stopped by a lost device, the engaged tracks are
  // marked so that the restart which recovers from the loss arms them again;
  // a track loaded marked keeps its mark until it is armed again or the
  // operator sets its state.
  const bool deviceLost = engineStandingOf(running(), lastStopReason_) == EngineStanding::stoppedByDeviceLoss;
  for (const auto& [id, track] : trackTable_.tracks()) {  // ascending ids
    persisted.push_back(persistedTrack(track));
    persisted.back().armedWhenDeviceLost =
        track.armedWhenDeviceLost || (deviceLost && track.trackState != TrackRecordingState::idle);
    if (bootRearmPending_ && awaitsBootRearm(track, previouslyArmedTrackIds_)) {
      persisted.back().trackState = TrackRecordingState::armed;
    }
  }
  co_await notifySaveState(true);
  std::optional<std::string> failure;
  try {
    co_await settingsStore_->saveTracks(std::move(persisted));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) Log::settings().error("Failed to save tracks", {{"error", *failure}});
  tracksSavedVersion_ = writing;
  co_await notifySaveState(false);
}

AudioEngine::Awaitable<void> AudioEngine::publishSavedTracks(bool namingChanged) {
  co_await publishActivity();
  // Every change of the tracks ends in this save, so clients learn here
  // when a change made or removed a file-name clash.
  if (namingChanged) co_await publishTrackNaming();
}

AudioEngine::Awaitable<int> AudioEngine::updateAllTracks(TrackSettings settings) {
  // Levels come from requests; gate times also from the stored settings,
  // which the render core saturates.
  TrackSettings levels;
  levels.threshold = settings.threshold;
  levels.inputGain = settings.inputGain;
  checkTrackSettings(levels);
  const std::optional<float> linearThreshold =
      settings.threshold ? std::optional(linearFromDecibels(*settings.threshold)) : std::nullopt;
  const std::optional<float> linearGain =
      settings.inputGain ? std::optional(linearFromDecibels(*settings.inputGain)) : std::nullopt;
  for (auto& [id, track] : trackTable_.tracks()) {
    if (settings.threshold) track.threshold = *settings.threshold;
    if (settings.inputGain) track.inputGain = *settings.inputGain;
    auto& times = trackTable_.gateTimes(id);
    // A time that is not a number is refused by the render core; keep the old one.
    if (settings.attackTimeMs && !std::isnan(*settings.attackTimeMs)) times.attackMs = *settings.attackTimeMs;
    if (settings.releaseTimeMs && !std::isnan(*settings.releaseTimeMs)) times.releaseMs = *settings.releaseTimeMs;
    if (!TrackSlot::fromTrackId(id)) continue;
    renderState_.setTrackSettings(id, linearThreshold, linearGain, std::nullopt,
                                  settings.attackTimeMs, settings.releaseTimeMs);
  }
  const int count = static_cast<int>(trackTable_.tracks().size());
  if (settings.threshold) {
    Log::audio().info("Global threshold applied to all tracks",
                      {{"threshold", *settings.threshold}, {"count", count}});
  }
  if (settings.inputGain) {
    Log::audio().info("Global gain applied to all tracks",
                      {{"gain", *settings.inputGain}, {"count", count}});
  }
  co_await saveTracksToSettings();
  co_return count;
}

EngineConfigurationState AudioEngine::configurationState() const {
  EngineConfigurationState state;
  // A start under way counts as running, so a second start is refused.
  state.isRunning = running() || outputUnitControl_->runState().starting;
  for (const auto& [id, track] : trackTable_.tracks()) {
    if (!TrackSlot::fromTrackId(id)) continue;
    const auto recordingState = renderStateOf(id);
    if (recordingState == TrackRecordingState::armed) ++state.armedTracks;
    if (recordingState == TrackRecordingState::recording || recordingState == TrackRecordingState::manualRecording) {
      ++state.recordingTracks;
    }
  }
  return state;
}

}  // namespace zx4
