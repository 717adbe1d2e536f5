// One partial change of one track: naming (checked against the locations
// registry and the file-name collision test before anything is touched),
// levels, gate times, hardware input, recording state and secondary copy.
// A copy switched on that cannot be recorded shows as the track's recording
// error, as a broken write does; the flag is stored all the same.
// A change of recording state drives the recording side in the track's
// turn; when that prepare or start fails, the track and its render slot are
// put back as they were and the caller gets the error; a start whose file
// could not be written also leaves the track saying why, for every client.
// The state a prepare or start leads to reaches the render slot only once
// that step succeeded: until then the audio thread, the gate poll and the
// activity report see the state the track had, so a step that fails never
// shows as armed or recording.

#include <cmath>

#include "common/logging/log.hpp"
#include "common/runtime/side_by_side.hpp"
#include "engine/audio_engine.hpp"
#include "engine/deferred_takes.hpp"
#include "engine/settings_input_error.hpp"
#include "naming/declared_couples.hpp"
#include "naming/file_naming.hpp"
#include "naming/location_store.hpp"
#include "naming/track_naming_error.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "recording/writer_error.hpp"
#include "render/decibel_gain.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"

namespace zx4 {

// What a failed recording transition puts back into the render slot.
struct AudioEngine::SlotSettings {
  std::uint16_t id = 0;
  float threshold = 0;  // dB
  float inputGain = 0;  // dB
  std::uint32_t state = TrackRecordingState::idle;
  TrackTable::GateTimes gateTimes;
  std::int16_t hwInputIndex = -1;
};

namespace {

// A passage's start and stop: a gate that keeps up leaves no more queued.
constexpr std::size_t kQueuedForOnePassage = 2;

std::optional<float> linear(const std::optional<float>& decibels) {
  return decibels ? std::optional(linearFromDecibels(*decibels)) : std::nullopt;
}

bool isLocationChange(const TrackSettings& settings) {
  return settings.location || settings.sublocation || settings.clearSublocation;
}

bool isNamingChange(const TrackSettings& settings) {
  return isLocationChange(settings) || settings.language || settings.customName || settings.clearCustomName;
}

void applyNaming(Track& track, const TrackSettings& settings) {
  if (settings.location) track.location = *settings.location;
  if (settings.clearSublocation) {
    track.sublocation.reset();
  } else if (settings.sublocation) {
    track.sublocation = *settings.sublocation;
  }
  if (settings.language) track.language = *settings.language;
  if (settings.clearCustomName) {
    track.customName.reset();
  } else if (settings.customName) {
    track.customName = *settings.customName;
  }
}

void applyLevelsAndState(Track& track, const TrackSettings& settings) {
  if (settings.threshold) track.threshold = *settings.threshold;
  if (settings.inputGain) track.inputGain = *settings.inputGain;
  if (settings.clearHwInput) {
    track.hwInputLabelId.reset();
  } else if (settings.hwInputLabelId) {
    track.hwInputLabelId = *settings.hwInputLabelId;
  }
  if (settings.trackState) {
    track.trackState = *settings.trackState;
    // The operator's choice replaces the re-arm the track waited for.
    track.armedWhenDeviceLost = false;
  }
}

// A change that prepares a recorder (idle to armed or manual) or starts one
// (to manual).
bool startsRecorder(std::uint32_t from, std::uint32_t to) {
  const bool leavesIdle = from == TrackRecordingState::idle &&
                          (to == TrackRecordingState::armed || to == TrackRecordingState::manualRecording);
  return leavesIdle || (from == TrackRecordingState::armed && to == TrackRecordingState::manualRecording);
}

// The sentence of a start whose file could not be written (a full disk),
// which the track shows as it shows a gate's failed opening; none for a
// refusal of another kind (a recording folder that cannot be made), which
// only the requester is told of.
std::optional<std::string> unwrittenTakeSentence(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const WriterError& error) {
    if (error.kind() != WriterErrorCase::writeError) return std::nullopt;
    return error.what();
  } catch (...) {
    return std::nullopt;
  }
}

LogMetadata updateMetadata(std::uint16_t id, const TrackSettings& settings) {
  LogMetadata metadata{{"id", id}};
  if (settings.attackTimeMs) metadata.emplace_back("attackTimeMs", *settings.attackTimeMs);
  if (settings.releaseTimeMs) metadata.emplace_back("releaseTimeMs", *settings.releaseTimeMs);
  if (settings.trackState) metadata.emplace_back("trackState", *settings.trackState);
  if (settings.sublocation || settings.clearSublocation) {
    metadata.emplace_back("sublocation", settings.clearSublocation ? "<nil>" : settings.sublocation.value_or("<nil>"));
  }
  if (settings.customName || settings.clearCustomName) {
    metadata.emplace_back("customName", settings.clearCustomName ? "<nil>" : settings.customName.value_or("<nil>"));
  }
  return metadata;
}

}  // namespace

AudioEngine::Awaitable<bool> AudioEngine::updateTrack(std::uint16_t id, TrackSettings settings) {
  checkTrackSettings(settings);
  std::vector<Location> locations;
  if (isLocationChange(settings)) locations = locationStore_->all();
  const auto found = trackTable_.tracks().find(id);
  if (found == trackTable_.tracks().end()) {
    Log::audio().warning("Failed to update track: not found", {{"id", id}});
    co_return false;
  }
  // Before anything below moves it. A track without a take (a gate opened
  // but its start failed, the device loss ended its take, or its take waits
  // for the engine) is armed to a
  // start by hand, which has to open its files; to any other change it is a
  // recording, so that the stop waits for a retry that may be opening files
  // in the track's turn.
  const bool manualStart = settings.trackState == TrackRecordingState::manualRecording;
  const std::uint32_t oldState = manualStart ? trackTable_.takeStateOf(id) : renderStateOf(id);
  // A start by hand begins a new take: what spoiled the last one is over
  // before its files open, so that a fault of the new take stays.
  const bool clearedForStart = manualStart && trackTable_.setRecordingError(id, std::nullopt);
  const Track original = found->second;
  Track working = original;
  applyNaming(working, settings);
  if (isLocationChange(settings)) checkDeclaredLocation(working, locations);
  if (isNamingChange(settings)) checkFileNameCollision(working);
  applyLevelsAndState(working, settings);

  // Why a copy this change switched on is not recorded: the track shows it
  // once the change is in the table.
  std::optional<std::string> copyFailure;
  if (settings.secondaryRecordingEnabled) {
    working.secondaryRecordingEnabled = *settings.secondaryRecordingEnabled;
    if (working.secondaryRecordingEnabled != original.secondaryRecordingEnabled && recording_.coordinator()) {
      const auto self = shared_from_this();
      const bool enabled = working.secondaryRecordingEnabled;
      TrackRecordingQueue::Operation toggle = [self, id, enabled, failure = &copyFailure]() -> Awaitable<void> {
        if (const auto coordinator = self->recording_.coordinator()) {
          *failure = (co_await coordinator->setSecondaryEnabled(id, enabled)).failure;
        }
      };
      co_await recording_.queue().run(id, std::move(toggle));
    }
  }
  if (!trackTable_.tracks().contains(id)) {  // deleted while the copy was switched
    Log::audio().warning("Failed to update track: not found", {{"id", id}});
    co_return false;
  }

  const SlotSettings before = slotSettingsOf(original);
  trackTable_.tracks()[id] = working;
  const bool starts = settings.trackState && startsRecorder(oldState, *settings.trackState);
  renderState_.setTrackSettings(id, linear(settings.threshold), linear(settings.inputGain),
                                starts ? std::nullopt : settings.trackState, settings.attackTimeMs,
                                settings.releaseTimeMs);
  // Kept in milliseconds: every start writes them again at the rate then in force.
  auto& gateTimes = trackTable_.gateTimes(id);
  if (settings.attackTimeMs) gateTimes.attackMs = *settings.attackTimeMs;
  if (settings.releaseTimeMs) gateTimes.releaseMs = *settings.releaseTimeMs;
  const bool inputChanged = (settings.hwInputLabelId || settings.clearHwInput) && trackTable_.writeHwInputIndex(id);

  // A start's files are opened while the table holding the start is saved:
  // the answer waits for both, but not for one after the other.
  bool saved = false;
  if (settings.trackState) {
    std::exception_ptr failure;
    try {
      auto transition = runRecordingTransition(id, oldState, *settings.trackState);
      if (starts) {
        co_await sideBySide(std::move(transition), saveTracksUpTo(markTracksChanged()));
        saved = true;
      } else {
        co_await std::move(transition);
      }
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      if (trackTable_.tracks().contains(id)) {
        trackTable_.tracks()[id] = original;
        restoreSlot(before);
        if (inputChanged) trackTable_.writeHwInputIndex(id);
      }
      if (starts) co_await saveTracksUpTo(markTracksChanged());  // the file held the start
      const auto sentence = manualStart ? unwrittenTakeSentence(failure) : std::nullopt;
      const bool shown = sentence && trackTable_.setRecordingError(id, sentence, RecordingFault::startFailed);
      if (clearedForStart || shown) co_await trackConditions_.announce(id);
      std::rethrow_exception(failure);
    }
    if (starts && trackTable_.tracks().contains(id)) {
      renderState_.setTrackSettings(id, std::nullopt, std::nullopt, settings.trackState, std::nullopt, std::nullopt);
    }
  }

  Log::audio().debug("Track updated", updateMetadata(id, settings));
  // A start on a server that comes up later leaves this track as the operator set it.
  if (settings.trackState) std::erase(previouslyArmedTrackIds_, id);
  const bool copyFailed = copyFailure && trackTable_.setRecordingError(id, *copyFailure, RecordingFault::takeBroken);
  // Idle, the track has no take to show a fault of; armed, none waits for
  // the engine.
  const bool endsFailure = settings.trackState == TrackRecordingState::idle ||
                           (settings.trackState == TrackRecordingState::armed && DeferredTakes::waiting(*this, id));
  const bool failureEnded = clearedForStart || (endsFailure && trackTable_.setRecordingError(id, std::nullopt));
  // A take asked of a stopped engine shows armed, saying why, until it begins.
  const bool deferred = manualStart && DeferredTakes::waiting(*this, id);
  if (inputChanged) logHwInputCondition(id);
  if (inputChanged || copyFailed || failureEnded || deferred) co_await trackConditions_.announce(id);
  if (saved) {
    co_await publishSavedTracks(isNamingChange(settings));
  } else {
    co_await saveTracksToSettings(isNamingChange(settings));
  }
  co_return true;
}

AudioEngine::SlotSettings AudioEngine::slotSettingsOf(const Track& track) const {
  SlotSettings settings;
  settings.id = track.id;
  settings.threshold = track.threshold;
  settings.inputGain = track.inputGain;
  settings.state = renderStateOf(track.id);
  if (const auto* times = trackTable_.findGateTimes(track.id)) settings.gateTimes = *times;
  if (const auto slot = TrackSlot::fromTrackId(track.id)) {
    settings.hwInputIndex = render::Track_inputIndex(renderState_.state(), slot->index());
  }
  return settings;
}

void AudioEngine::restoreSlot(const SlotSettings& settings) {
  trackTable_.gateTimes(settings.id) = settings.gateTimes;
  renderState_.setTrackSettings(settings.id, linearFromDecibels(settings.threshold),
                                linearFromDecibels(settings.inputGain), settings.state,
                                settings.gateTimes.attackMs, settings.gateTimes.releaseMs);
  const auto slot = TrackSlot::fromTrackId(settings.id);
  if (!slot) return;
  render::Track_setInputIndex(renderState_.state(), slot->index(), settings.hwInputIndex);
}

void AudioEngine::checkDeclaredLocation(const Track& track, const std::vector<Location>& locations) const {
  if (declares(locations, track.location, track.sublocation)) return;
  Log::audio().info("Track write refused: location not declared",
                    {{"id", track.id}, {"location", locationConvention_.contract(track.location, track.sublocation)}});
  throw TrackLocationError::refusing(track.location, track.sublocation, locationConvention_);
}

// Only a pair that holds this track counts: two other tracks that already
// clash do not block it.
void AudioEngine::checkFileNameCollision(const Track& track) const {
  std::vector<Track> candidates = tracksForNaming();
  for (auto& candidate : candidates) {
    if (candidate.id == track.id) candidate = track;
  }
  const std::string pattern = FileNaming::patternOrDefault(storedFileNamePattern());
  const auto rendered = FileNaming::renderedNames(pattern, candidates, locationConvention_,
                                                  AudioFileFormat::wav, *clock_);
  const auto collision = FileNaming::firstCollision(pattern, rendered, track.id, locationConvention_);
  if (!collision) return;
  Log::audio().info("Track write refused: file name collision",
                    {{"id", track.id}, {"filename", collision->filename}});
  throw TrackNamingError::forCollision(*collision);
}

AudioEngine::Awaitable<void> AudioEngine::runRecordingTransition(std::uint16_t id, std::uint32_t from,
                                                                 std::uint32_t to) {
  const bool stops = TrackRecordingState::isRecording(from) && !TrackRecordingState::isRecording(to);
  const bool starts = startsRecorder(from, to);
  // An idle track hands back its recorder's ring and buffers (armed it held
  // them for its preroll) and stays registered; the next arm makes them again.
  const bool releases = to == TrackRecordingState::idle && from != TrackRecordingState::idle;
  if (!stops && !starts && !releases) co_return;
  const auto self = shared_from_this();
  // The passages heard before the track went idle are queued ahead of the
  // release of its ring, which still holds them.
  if (to == TrackRecordingState::idle) gateTakes_.takePendingEvents(id, self);
  if (stops) gateTakes_.dropTake(id);
  TrackRecordingQueue::Operation transition = [self, id, from, to]() -> Awaitable<void> {
    co_await self->applyRecordingTransition(id, from, to);
  };
  // Past what the machine keeps up with, a gated track's line holds many
  // passages' starts and stops, and recording them takes seconds. The track
  // is idle once they are queued: its gate opens no more and its ring, no
  // longer written, keeps their audio until they have been recorded and the
  // release behind them hands it back. The operator does not wait for that;
  // the backlog leaves the gates' lane, so that it ends soon.
  const std::size_t queued = recording_.queue().postedWaiting(id);
  if (to == TrackRecordingState::idle && queued > kQueuedForOnePassage) {
    Log::audio().info("Track set idle; the passages queued before it are recorded in its turn",
                      {{"trackId", id}, {"queuedOperations", queued}});
    recording_.queue().postHurried(id, std::move(transition), "set idle");
    co_return;
  }
  co_await recording_.queue().run(id, std::move(transition));
}

AudioEngine::Awaitable<void> AudioEngine::applyRecordingTransition(std::uint16_t id, std::uint32_t from,
                                                                   std::uint32_t to) {
  const std::string trackId = std::to_string(id);
  if (TrackRecordingState::isRecording(from)) {
    co_await stopRecordingNow(id);
    Log::audio().info("Recording stopped for track", {{"trackId", trackId}});
  }
  if (to == TrackRecordingState::idle) co_await recording_.releaseRecorder(id);
  if (TrackRecordingState::isRecording(from) || to == TrackRecordingState::idle) co_return;
  std::exception_ptr failure;
  try {
    if (from == TrackRecordingState::idle) prepareTrackForRecording(id);
    if (to == TrackRecordingState::manualRecording && !running()) {
      DeferredTakes::defer(*this, id);
      co_return;
    }
    if (to == TrackRecordingState::manualRecording) {
      // The slot still holds the state before this start (updateTrack writes
      // the new one once the take runs), so startRecordingNow's check that
      // the track is armed does not apply.
      const auto found = trackTable_.tracks().find(id);
      if (found == trackTable_.tracks().end()) throw RecordingCoordinatorError::recorderNotFound(id);
      const Track track = found->second;
      co_await getOrCreateRecordingCoordinator()->startRecording(track, std::nullopt);
    }
  } catch (const std::exception& error) {
    const char* message = to == TrackRecordingState::armed ? "Failed to prepare track for recording"
                                                  : "Failed to start manual recording";
    Log::audio().error(message, {{"trackId", trackId}, {"error", error.what()}});
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  if (to == TrackRecordingState::armed) {
    Log::audio().info("Track armed, ring buffer prepared", {{"trackId", trackId}});
  } else if (from == TrackRecordingState::idle) {
    Log::audio().info("Manual recording started for track", {{"trackId", trackId}});
  } else {
    Log::audio().info("Manual recording started for armed track", {{"trackId", trackId}});
  }
}

}  // namespace zx4
