// The recorders' lifecycle: construction, prepare, start, stop and removal.
// Statistics and the pushes of new settings live in
// recording_coordinator_settings.cpp.

#include "recording/recording_coordinator.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "common/logging/log.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "recording/recording_log_texts.hpp"
#include "render/ring_passes.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
RecordingCoordinator::RecordingCoordinator(RecordingConfig config,
                                           render::RenderStateWrapper& renderState,
                                           FileNaming fileNaming,
                                           std::optional<std::uint64_t> primarySplitSizeMB,
                                           std::optional<std::uint64_t> secondarySplitSizeMB,
                                           double fsyncIntervalSeconds, Services services)
    : config_(std::move(config)),
      renderState_(renderState),
      fileNaming_(std::move(fileNaming)),
      services_(std::move(services)),
      primarySplitSizeMB_(primarySplitSizeMB),
      secondarySplitSizeMB_(secondarySplitSizeMB),
      fsyncIntervalSeconds_(clampedFsyncSeconds(fsyncIntervalSeconds)) {
  logCreation();
}

// removeAll() takes lock_ for itself and stops recorders in between, so the check has a scope of
// its own that lets the lock go first.
RecordingCoordinator::~RecordingCoordinator() {
  bool empty = false;
  {
    std::lock_guard guard(lock_);
    empty = recorders_.empty();
  }
  if (!empty) removeAll();
}

void RecordingCoordinator::logCreation() const {
  Log::audio().info(
      "RecordingCoordinator initialized",
      {{"outputDirectory", config_.outputDirectory.string()},
       {"secondaryOutputDirectory",
        config_.secondaryOutputDirectory ? config_.secondaryOutputDirectory->string() : "none"},
       {"primaryFormat", audioFileFormatText(config_.primaryFormat)},
       {"secondaryFormat",
        config_.secondaryFormat ? audioFileFormatText(*config_.secondaryFormat) : "none"},
       {"primarySplitMB", sizeText(primarySplitSizeMB_)},
       {"secondarySplitMB", sizeText(secondarySplitSizeMB_)},
       {"fsyncIntervalSec", fsyncIntervalSeconds_}});
}

double RecordingCoordinator::clampedFsyncSeconds(double seconds) {
  // The negated comparison also catches NaN, which fails every ordered comparison and so becomes
  // the minimum.
  if (!(seconds > kMinimumFsyncSeconds)) return kMinimumFsyncSeconds;
  return seconds > kMaximumFsyncSeconds ? kMaximumFsyncSeconds : seconds;
}

// The preroll and the start allowance in samples, multiplied in single
// precision; the render core raises the capacity to the next power of two.
std::shared_ptr<render::RingBuffer> RecordingCoordinator::makeRing(std::uint16_t trackId) const {
  const float product =
      (config_.prerollSeconds + kStartAllowanceSeconds) * static_cast<float>(config_.sampleRate);
  // Converting a float that is out of range or NaN to an integer is undefined, so the product is
  // checked first. A product outside the limits gives 0, which skips the allocation and ends in
  // the same error as a failed one.
  const std::uint64_t samples =
      product >= 1.0f && product < 1e12f ? static_cast<std::uint64_t>(product) : 0;
  auto ring = samples > 0 ? render::RingBuffer::make(samples) : nullptr;
  if (ring) return ring;
  Log::audio().error("Failed to create ring buffer for track", {{"trackId", trackId}});
  throw RecordingCoordinatorError::ringBufferCreationFailed(trackId);
}

// Called with lock_ held. It uses the rate in the recorder's own configuration: at 48000 samples a
// second, an interval of ten seconds becomes 480000 samples.
std::uint64_t RecordingCoordinator::fsyncIntervalSamplesLocked(const TrackRecorder& recorder) const {
  return static_cast<std::uint64_t>(recorder.config().sampleRate * fsyncIntervalSeconds_);
}

// Makes a recorder and its ring, sets them up and registers them; a track that already has a
// recorder is left as it is. An entry emptied by releaseRecorder() counts as having none and is
// filled again. lock_ is held throughout, so two callers cannot both make a recorder for one
// track.
void RecordingCoordinator::prepareRecorder(const Track& track) {
  std::lock_guard guard(lock_);
  if (const auto found = recorders_.find(track.id); found != recorders_.end() && found->second.recorder) {
    Log::audio().debug("Recorder already exists for track", {{"trackId", track.id}});
    return;
  }
  auto ring = makeRing(track.id);
  // Every recorder gets the copy's format and folder, whatever the track's
  // flag says now: each start opens a copy when the flag is on then, and a
  // copy switched on during a take opens at once.
  // If this throws, the ring goes with the exception: nothing was published.
  auto recorder = TrackRecorder::make(track.id, config_, ring, fileNaming_,
                                      services_.collisions, services_.blocking,
                                      services_.writerFactory);
  recorder->updateSplitSizes(primarySplitSizeMB_, secondarySplitSizeMB_);
  recorder->setFsyncIntervalSamples(fsyncIntervalSamplesLocked(*recorder));
  recorder->setFaultHandler(services_.onFault);
  // Comes after the recorder has its split sizes, sync interval and fault handler, because from
  // here on the audio thread can find the ring.
  publishRing(track.id, *ring);
  // Read now, because the next statement moves `ring` away and the log line still needs the
  // capacity.
  const std::uint64_t capacity = ring->capacity;
  recorders_[track.id] = RecorderInfo{std::move(recorder), std::move(ring)};
  Log::audio().info("Recorder prepared for track",
                    {{"trackId", track.id}, {"ringBufferCapacity", capacity}});
  updateStateInternal();
}

boost::asio::awaitable<void> RecordingCoordinator::startRecording(Track track,
                                                                  std::optional<std::uint64_t> startPosition,
                                                                  std::shared_ptr<TakeEnd> end) {
  prepareRecorder(track);
  // Looked up afresh, since a removal can slip in once prepareRecorder() has let go of the lock.
  // The shared pointer then keeps the recorder alive while the coroutine is suspended.
  const auto recorder = find(track.id);
  if (!recorder) throw RecordingCoordinatorError::recorderNotFound(track.id);
  // No lock is held here: a guard kept across the suspension would block other callers for as long
  // as the start takes, and the coroutine might resume on a different thread from the one that
  // locked.
  co_await recorder->start(track, startPosition, std::move(end));
  {
    std::lock_guard guard(lock_);
    updateStateInternal();
  }
  Log::audio().info("Recording started for track", {{"trackId", track.id}});
}

void RecordingCoordinator::stopRecording(std::uint16_t trackId) {
  const auto recorder = find(trackId);
  if (!recorder) {
    Log::audio().warning("No recorder found for track", {{"trackId", trackId}});
    return;
  }
  // Runs without lock_, so calls for other tracks are not held up while this one drains into its
  // files.
  recorder->stop();
  {
    std::lock_guard guard(lock_);
    updateStateInternal();
  }
  Log::audio().info("Recording stopped for track", {{"trackId", trackId}});
}

void RecordingCoordinator::stopAll() {
  // The copied entries share ownership of the recorders, so a removal on another thread cannot
  // destroy one while the loop below is stopping it.
  const Recorders stopping = snapshot();
  {
    std::lock_guard guard(lock_);
    state_ = RecordingState::stopping;
  }
  for (const auto& [trackId, info] : stopping) info.recorder->stop();
  {
    std::lock_guard guard(lock_);
    // Set directly, although the recorders stay registered; the next updateStateInternal() works
    // the state out from them again.
    state_ = RecordingState::idle;
  }
  Log::audio().info("All recordings stopped", {{"count", stopping.size()}});
}

// The positions are read between two ring passes of the audio thread, so
// that they all end the same buffer.
void RecordingCoordinator::endTakesNow() {
  struct Ending {
    TrackRecorder* recorder;
    const render::RingBufferSPMC* ring;
    std::uint64_t position = 0;
  };
  // Held until the last endAt(). The raw pointers in `endings` stay valid because taking a
  // recorder or its ring out of the map needs this same lock.
  std::lock_guard guard(lock_);
  std::vector<Ending> endings;
  for (const auto& [trackId, info] : recorders_) {
    if (info.recorder && info.recorder->isRecording()) endings.push_back({info.recorder.get(), info.ringBuffer->buffer});
  }
  // The list is complete before this call, so the callback does nothing but atomic loads and
  // allocates nothing between the two passes.
  render::RingPass_readBetween(renderState_.state(), [&endings] {
    for (auto& ending : endings) ending.position = ending.ring->writePos.load(std::memory_order_acquire);
  });
  // Each take ends at its own ring's write position. The numbers can differ, for instance when the
  // rings were made at different times, yet they mark the same moment.
  for (const auto& ending : endings) ending.recorder->endAt(ending.position);
}

void RecordingCoordinator::releaseRecorder(std::uint16_t trackId) {
  // Leaves an empty entry behind, so the track still counts as registered and prepareRecorder()
  // can fill it again. removeRecorder() erases the entry as well.
  if (takeOutAndStop(trackId, Registration::kept)) {
    Log::audio().info("Recorder released for track", {{"trackId", trackId}});
  }
}

void RecordingCoordinator::removeRecorder(std::uint16_t trackId) {
  if (takeOutAndStop(trackId, Registration::ended)) Log::audio().info("Recorder removed for track", {{"trackId", trackId}});
}

// The ring is withdrawn before the stop: the audio thread stops feeding it,
// and the stop still drains what it holds into the files. The last hold on
// the recorder and the ring goes with `taken`, on the caller's thread.
// False when the track was not registered, or (kept) had no made recorder.
bool RecordingCoordinator::takeOutAndStop(std::uint16_t trackId, Registration registration) {
  RecorderInfo taken;
  {
    std::lock_guard guard(lock_);
    const auto found = recorders_.find(trackId);
    if (found == recorders_.end()) return false;
    // Must come before the erase, which would invalidate the iterator it works through.
    taken = takeOutLocked(found);
    if (registration == Registration::ended) recorders_.erase(found);
    updateStateInternal();
  }
  // Outside the lock for the same reason as in stopRecording(): the drain can take time. `taken`
  // keeps the recorder alive until it is done.
  if (taken.recorder) taken.recorder->stop();
  return taken.recorder || registration == Registration::ended;
}

RecordingCoordinator::RecorderInfo RecordingCoordinator::takeOutLocked(Recorders::iterator entry) {
  // Empties the entry in place, so find() returns null for this track until a recorder is prepared
  // again.
  RecorderInfo taken = std::exchange(entry->second, RecorderInfo{});
  if (taken.ringBuffer) withdrawRing(entry->first, *taken.ringBuffer);
  return taken;
}

void RecordingCoordinator::removeAll() {
  stopAll();
  std::vector<std::uint16_t> trackIds;
  {
    std::lock_guard guard(lock_);
    // The ids are copied first because removeRecorder() takes the lock itself and erases from the
    // map, which would upset a loop running over it. Entries without a recorder are included,
    // which snapshot() would leave out.
    for (const auto& [trackId, info] : recorders_) trackIds.push_back(trackId);
  }
  for (const auto trackId : trackIds) removeRecorder(trackId);
  Log::audio().info("All recorders removed");
}

void RecordingCoordinator::publishRing(std::uint16_t trackId, const render::RingBuffer& ring) {
  const auto slot = TrackSlot::fromTrackId(trackId);
  if (!slot) return;
  // Both callers of the publish and withdraw pair already hold lock_, so the order is lock_ first,
  // then slotPublication. Code that holds slotPublication must not go on to ask for lock_, or the
  // two threads could wait for each other forever.
  std::lock_guard guard(services_.slotPublication);
  render::Track_setRingBuffer(renderState_.bookkeeping(), slot->index(), ring.buffer);
}

void RecordingCoordinator::withdrawRing(std::uint16_t trackId, const render::RingBuffer& ring) {
  const auto slot = TrackSlot::fromTrackId(trackId);
  if (!slot) return;
  // One hold covers both the comparison and the clearing; otherwise a new ring published between
  // them would be wiped from the slot.
  std::lock_guard guard(services_.slotPublication);
  // A newer ring took the slot: it stays.
  if (render::Track_ringBuffer(renderState_.state(), slot->index()) != ring.buffer) return;
  render::Track_setRingBuffer(renderState_.bookkeeping(), slot->index(), nullptr);
}

// Null stands for an unknown track as well as for one whose recorder was released; the callers
// treat both alike.
std::shared_ptr<TrackRecorder> RecordingCoordinator::find(std::uint16_t trackId) const {
  std::lock_guard guard(lock_);
  const auto found = recorders_.find(trackId);
  return found == recorders_.end() ? nullptr : found->second.recorder;
}

RecordingCoordinator::Recorders RecordingCoordinator::snapshot() const {
  std::lock_guard guard(lock_);
  Recorders made;
  for (const auto& [trackId, info] : recorders_) {
    // Leaves out released tracks, which is why stopAll() can call stop() on each entry without a
    // null check.
    if (info.recorder) made.emplace(trackId, info);
  }
  return made;
}

// Called with lock_ held. One running recorder is enough for recording, and an empty map means
// idle. Anything else is armed, even when the only entries left are released ones: with two tracks
// registered and neither recording, the state is armed.
void RecordingCoordinator::updateStateInternal() {
  if (recorders_.empty()) {
    state_ = RecordingState::idle;
    return;
  }
  state_ = RecordingState::armed;
  for (const auto& [trackId, info] : recorders_) {
    if (!info.recorder || !info.recorder->isRecording()) continue;
    state_ = RecordingState::recording;
    return;
  }
}

}  // namespace zx4
