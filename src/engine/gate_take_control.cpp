// Automatic recording: the heartbeat's poll of the flags the render callback
// raises when an armed track's gate opens (state 1 becomes 2) and when it
// releases (2 becomes 1). The poll takes each flag once, copies the render
// state into the table and queues a start or a stop in the track's turn; it
// never waits for them, so a slow stop cannot hold the heartbeat back.
//
// Two flags cannot say in which order their events came when both are
// raised, so the poll reads them with what it started before and the gate
// as it is now. A close seen while a take the poll started is in progress
// ends that take. An opening seen with no take in progress starts one, and
// when the gate has closed again since, that take ends at the newest close
// (a gate that opened and released between two polls gets its start, then
// its stop). An opening seen alone while a take is in progress falls inside
// that take: the close before it came between an earlier poll's two reads,
// and that poll started the take to run on through this opening.
//
// A take begins where the attack of its opening began in the track's ring,
// not where the start finds the ring: the ring still holds the samples the
// engine saw while the poll came round and the files were opened. It ends
// just past the buffer in which its gate closed, not where its stop finds
// the ring: the poll hands that position to the take's record of its end
// (TakeEnd) as soon as it takes the close, whether the take's files are
// open yet or not. Until then the take's writer reads only as far as the
// ring stood when a poll last found the gate not closed since. So neither
// a late poll nor a stop that waits behind others lets the take run into
// the next passage, which the next take holds. A start
// that fails holds the track back for a while (AutoStartBackoff); its gate
// stays open without a take, and the poll tries again once the wait is over.
// Meanwhile the track shows armed with the failure's sentence (its
// recording error), so nobody takes it for recording; the take that starts
// at last clears it.

#include "engine/gate_take_control.hpp"

#include <utility>
#include <vector>

#include "common/logging/log.hpp"
#include "render/track_recording_state.hpp"
#include "render/track_slot.hpp"

namespace zx4 {
namespace {

std::optional<std::uint64_t> knownPosition(std::uint64_t position) {
  if (position == render::kNoRingPosition) return std::nullopt;
  return position;
}

// Read before the flags (acquire: what the audio thread did before that
// write is seen).
std::uint64_t ringPositionNow(const render::RenderState* state, std::uint32_t slot) {
  const render::RingBufferSPMC* ring = render::Track_ringBuffer(state, slot);
  return ring == nullptr ? render::kNoRingPosition : ring->writePos.load(std::memory_order_acquire);
}

}  // namespace

GateTakeControl::GateTakeControl(TrackTable& tracks, render::RenderStateWrapper& renderState,
                                 RecordingControl& recording, TrackConditionAnnouncer& conditions,
                                 StartTake startTake)
    : tracks_(tracks),
      renderState_(renderState),
      recording_(recording),
      conditions_(conditions),
      startTake_(std::move(startTake)) {}

GateTakeControl::Awaitable<void> GateTakeControl::poll(std::shared_ptr<const void> owner) {
  std::vector<std::uint16_t> ids;
  ids.reserve(tracks_.tracks().size());
  for (const auto& [id, track] : tracks_.tracks()) ids.push_back(id);
  render::RenderState* state = renderState_.state();
  for (const auto id : ids) {
    const auto slot = TrackSlot::fromTrackId(id);
    if (!slot) continue;
    const std::uint64_t heardTo = ringPositionNow(state, slot->index());
    const render::GateOpening opening = render::Track_takeGateOpening(state, slot->index());
    const render::GateClosing closing = render::Track_takeGateClosing(state, slot->index());
    if (opening.opened) Log::audio().info("Auto-recording triggered by threshold (flag)", {{"trackId", id}});
    if (closing.closed) Log::audio().info("Auto-recording stopped by release (flag)", {{"trackId", id}});
    if (opening.opened || closing.closed) {
      writeBackGateState(id);
      queueGateEvents(id, opening, closing, owner);
    }
    retryFailedStartWhenDue(id, owner);
    extendTake(id, heardTo);
  }
  recording_.autoStartBackoff().keepOnly(ids);
  co_return;
}

void GateTakeControl::queueGateEvents(std::uint16_t id, const render::GateOpening& opening,
                                      const render::GateClosing& closing, const std::shared_ptr<const void>& owner) {
  const bool takeInProgress = takes_.contains(id);
  if (closing.closed && (takeInProgress || !opening.opened)) endTake(id, closing.endPosition, owner);
  if (!opening.opened) return;
  if (takeInProgress && !closing.closed) {
    Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
    return;
  }
  if (!closing.closed || tracks_.renderStateOf(id) == TrackRecordingState::recording) {
    queueStart(id, opening.onsetPosition, render::kNoRingPosition, owner);
    return;
  }
  Log::audio().debug("Gate opened and released between two polls", {{"trackId", id}});
  queueStart(id, opening.onsetPosition, closing.latestEndPosition, owner);
  queueStop(id, owner);
}

// Once its wait is over, a track whose gate is still open without a take
// (the start of that opening failed) starts again from where the opening
// began, as far as the ring still holds it.
void GateTakeControl::retryFailedStartWhenDue(std::uint16_t id, const std::shared_ptr<const void>& owner) {
  if (!recording_.autoStartBackoff().retryDue(id) || takes_.contains(id)) return;
  if (tracks_.renderStateOf(id) != TrackRecordingState::recording) return;
  queueStart(id, recording_.autoStartBackoff().openingOnset(id), render::kNoRingPosition, owner);
}

// The take's end is known at once when its gate has already closed
// (`endPosition`); otherwise the close the poll takes later gives it. A
// take whose beginning is not known (no ring when its gate opened) begins
// when its files open and ends where its stop finds the ring.
void GateTakeControl::queueStart(std::uint16_t id, std::uint64_t onsetPosition, std::uint64_t endPosition,
                                 const std::shared_ptr<const void>& owner) {
  if (recording_.autoStartBackoff().waiting(id)) {
    recording_.autoStartBackoff().noteOpening(id, onsetPosition);
    return;
  }
  std::shared_ptr<TakeEnd> end;
  if (onsetPosition != render::kNoRingPosition) end = std::make_shared<TakeEnd>(TakeEnd::Reading::behindTheGate);
  if (end && endPosition != render::kNoRingPosition && endPosition > onsetPosition) end->endAt(endPosition);
  takes_[id] = end;
  TrackRecordingQueue::Operation start = [this, owner, id, onsetPosition, end = std::move(end)]() -> Awaitable<void> {
    co_await autoStart(id, onsetPosition, end);
  };
  recording_.queue().post(id, std::move(start), "automatic start");
}

// The take in progress ends just past the buffer in which its gate closed,
// from now on, whenever its stop comes round.
void GateTakeControl::endTake(std::uint16_t id, std::uint64_t endPosition, const std::shared_ptr<const void>& owner) {
  const auto take = takes_.find(id);
  if (take != takes_.end() && take->second && endPosition != render::kNoRingPosition) {
    take->second->endAt(endPosition);
  }
  queueStop(id, owner);
}

// The take in progress holds every sample before `position`, where the ring
// stood before this poll took the gate's flags: the audio thread raises a
// close before it writes the close's buffer, so a close whose buffer the
// ring held then is one this poll has seen, and any other ends past it.
void GateTakeControl::extendTake(std::uint16_t id, std::uint64_t position) {
  const auto take = takes_.find(id);
  if (take == takes_.end() || !take->second || position == render::kNoRingPosition) return;
  take->second->runsTo(position);
}

void GateTakeControl::queueStop(std::uint16_t id, const std::shared_ptr<const void>& owner) {
  takes_.erase(id);
  TrackRecordingQueue::Operation stop = [this, owner, id]() -> Awaitable<void> { co_await autoStop(id); };
  recording_.queue().post(id, std::move(stop), "automatic stop");
}

void GateTakeControl::writeBackGateState(std::uint16_t id) {
  const auto found = tracks_.tracks().find(id);
  if (found != tracks_.tracks().end()) found->second.trackState = tracks_.renderStateOf(id);
}

// A failed start leaves the slot in state 2 without a take: re-armed at
// once, a loud input would open the gate again straight away and fail again
// tens of times a second. The poll retries once the back-off allows.
GateTakeControl::Awaitable<void> GateTakeControl::autoStart(std::uint16_t id, std::uint64_t onsetPosition,
                                                            std::shared_ptr<TakeEnd> end) {
  std::optional<std::string> failure;
  try {
    co_await startTake_(id, knownPosition(onsetPosition), std::move(end));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    Log::audio().info("Auto-recording started for track", {{"trackId", id}});
    recording_.autoStartBackoff().succeeded(id);
    co_await conditions_.noteRecordingError(id, std::nullopt);
    co_return;
  }
  takes_.erase(id);
  recording_.autoStartBackoff().failed(id, *failure, onsetPosition);
  // Only while the gate it opened for is open: a track made idle or
  // manual meanwhile has no failed opening to show.
  if (tracks_.renderStateOf(id) == TrackRecordingState::recording) {
    co_await conditions_.noteRecordingError(id, std::move(failure));
  }
}

GateTakeControl::Awaitable<void> GateTakeControl::autoStop(std::uint16_t id) { co_await recording_.stopRecorder(id); }

}  // namespace zx4
