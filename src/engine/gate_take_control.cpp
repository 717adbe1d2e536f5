// Automatic recording: the heartbeat's poll of the flags the render callback
// raises when an armed track's gate opens (state 1 becomes 2) and when it
// releases (2 becomes 1). The poll takes each flag once, copies the render
// state into the table and queues a start or a stop in the track's turn; it
// never waits for them, so a slow stop cannot hold the heartbeat back.
//
// The audio thread numbers the openings, and each close carries the number
// of the opening it closes; the poll pairs them by number, never by the
// order in which it happened to take them (the audio thread runs on between
// its reads, so a poll may take a close whose opening the next poll takes).
// An opening starts a take that covers it and every opening raised before
// it that no take holds yet (they came between two polls: the take begins
// at the oldest); the close of the latest opening it covers ends it, and
// that close alone. A close taken before its opening is kept until the
// opening's take is started, which then ends at once. When the close of a
// take's latest opening went by unseen between two others the poll took
// together, the take runs on to the newest of them, and the openings that
// close covers fall inside it: two passages in one take, never one passage
// in two.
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

GateTakeControl::Awaitable<void> GateTakeControl::checkTrackStateTransitions(std::shared_ptr<const void> owner) {
  std::vector<std::uint16_t> ids;
  ids.reserve(tracks_.tracks().size());
  for (const auto& [id, track] : tracks_.tracks()) ids.push_back(id);
  for (const auto id : ids) pollTrack(id, owner);
  recording_.autoStartBackoff().keepOnly(ids);
  co_return;
}

void GateTakeControl::takePendingEvents(std::uint16_t id, const std::shared_ptr<const void>& owner) {
  pollTrack(id, owner);
}

void GateTakeControl::pollTrack(std::uint16_t id, const std::shared_ptr<const void>& owner) {
  const auto slot = TrackSlot::fromTrackId(id);
  if (!slot) return;
  render::RenderState* state = renderState_.state();
  const std::uint64_t heardTo = ringPositionNow(state, slot->index());
  const render::GateOpening opening = render::Track_takeGateOpening(state, slot->index());
  const render::GateClosing closing = render::Track_takeGateClosing(state, slot->index());
  if (opening.opened || closing.closed) takeEvents(id, opening, closing, owner);
  retryFailedStartWhenDue(id, owner);
  extendTake(id, heardTo);
}

// The closes end the take in progress first; an opening taken with them
// starts its take after that. A close that ends no take still stops the
// track's recorder, as every release does; there is nothing to stop unless
// a take was left without its record.
void GateTakeControl::takeEvents(std::uint16_t id, const render::GateOpening& opening,
                                 const render::GateClosing& closing, const std::shared_ptr<const void>& owner) {
  if (opening.opened) Log::audio().info("Auto-recording triggered by threshold (flag)", {{"trackId", id}});
  if (closing.closed) Log::audio().info("Auto-recording stopped by release (flag)", {{"trackId", id}});
  writeBackGateState(id);
  TrackGate& gate = gates_[id];
  const std::uint64_t stopsBefore = stopsQueued_;
  const std::optional<Closes> closes = closesOf(gate, closing);
  if (gate.take && closes && closes->cover(gate.take->through)) {
    endTake(id, gate, endOf(gate, *closes, gate.take->through), owner);
  }
  if (opening.opened) startTakeFor(id, gate, opening, closes, owner);
  if (closes && (!gate.coveredThrough || render::openedAfter(closes->newest.opening, *gate.coveredThrough))) {
    gate.closedAhead = closes->newest;
  }
  if (closing.closed && !gate.take && stopsQueued_ == stopsBefore) queueStop(id, gate, owner);
}

void GateTakeControl::dropTake(std::uint16_t id) {
  const auto gate = gates_.find(id);
  if (gate == gates_.end()) return;
  gate->second.take.reset();
  gate->second.closedAhead.reset();
}

bool GateTakeControl::Closes::cover(std::uint16_t opening) const {
  return !render::openedAfter(oldest.opening, opening) && !render::openedAfter(opening, newest.opening);
}

// This poll's closes, and the one an earlier poll took ahead of its opening
// (the oldest of them then). A close whose number went by unseen (raised
// while the poll took the flag) tells nothing.
std::optional<GateTakeControl::Closes> GateTakeControl::closesOf(TrackGate& gate,
                                                                 const render::GateClosing& closing) const {
  std::optional<Closes> closes;
  if (closing.closed && closing.latestOpening != render::kNoOpening) {
    closes = Closes{{closing.opening, closing.endPosition}, {closing.latestOpening, closing.latestEndPosition}};
    if (closing.opening == render::kNoOpening) closes->oldest = closes->newest;
  }
  if (const auto ahead = std::exchange(gate.closedAhead, std::nullopt)) {
    if (!closes) closes = Closes{*ahead, *ahead};
    else if (render::openedAfter(closes->oldest.opening, ahead->opening)) closes->oldest = *ahead;
  }
  return closes;
}

// Where the take through `opening` ends. When that opening's own close went
// by between the oldest and the newest, the take runs on to the newest.
std::uint64_t GateTakeControl::endOf(TrackGate& gate, const Closes& closes, std::uint16_t opening) const {
  if (opening == closes.oldest.opening) return closes.oldest.end;
  if (opening != closes.newest.opening) {
    Log::audio().debug("Gate take runs on to the newest close", {{"opening", opening}});
    if (!gate.coveredThrough || render::openedAfter(closes.newest.opening, *gate.coveredThrough)) {
      gate.coveredThrough = closes.newest.opening;
    }
    if (gate.take) gate.take->through = closes.newest.opening;
  }
  return closes.newest.end;
}

// A take for the openings no take covers yet, up to the latest. It begins
// where the oldest of them began; when that opening's mark went with one
// an earlier poll took, where it began is not known, and the take begins
// when its files open.
void GateTakeControl::startTakeFor(std::uint16_t id, TrackGate& gate, const render::GateOpening& opening,
                                   const std::optional<Closes>& closes, const std::shared_ptr<const void>& owner) {
  const std::uint16_t latest = opening.latestNumber;
  if (latest == render::kNoOpening) return;
  if (gate.coveredThrough && !render::openedAfter(latest, *gate.coveredThrough)) {
    Log::audio().debug("Gate opening fell inside the take in progress", {{"trackId", id}});
    return;
  }
  const std::uint16_t first = gate.coveredThrough ? render::nextOpening(*gate.coveredThrough) : opening.number;
  const bool onsetKnown =
      opening.number != render::kNoOpening && (opening.number == first || render::openedAfter(opening.number, first));
  const std::uint64_t onset = onsetKnown ? opening.onsetPosition : render::kNoRingPosition;
  if (gate.take) endTake(id, gate, onset, owner);  // its close never came: it ends where this one begins
  gate.coveredThrough = latest;
  if (!closes || !closes->cover(latest)) {
    queueStart(id, gate, onset, render::kNoRingPosition, owner);
    return;
  }
  Log::audio().debug("Gate opened and released between two polls", {{"trackId", id}});
  queueStart(id, gate, onset, endOf(gate, *closes, latest), owner);
  queueStop(id, gate, owner);
}

// Once its wait is over, a track whose gate is still open without a take
// (the start of that opening failed) starts again from where the opening
// began, as far as the ring still holds it.
void GateTakeControl::retryFailedStartWhenDue(std::uint16_t id, const std::shared_ptr<const void>& owner) {
  const auto gate = gates_.find(id);
  if (gate == gates_.end() || gate->second.take || !gate->second.coveredThrough) return;
  if (!recording_.autoStartBackoff().retryDue(id)) return;
  if (tracks_.renderStateOf(id) != TrackRecordingState::recording) return;
  queueStart(id, gate->second, recording_.autoStartBackoff().openingOnset(id), render::kNoRingPosition, owner);
}

// The take's end is known at once when its gate has already closed
// (`endPosition`); otherwise the close the poll takes later gives it. A
// take whose beginning is not known (no ring when its gate opened) begins
// when its files open and ends where its stop finds the ring.
void GateTakeControl::queueStart(std::uint16_t id, TrackGate& gate, std::uint64_t onsetPosition,
                                 std::uint64_t endPosition, const std::shared_ptr<const void>& owner) {
  if (recording_.autoStartBackoff().waiting(id)) {
    recording_.autoStartBackoff().noteOpening(id, onsetPosition);
    return;
  }
  std::shared_ptr<TakeEnd> end;
  if (onsetPosition != render::kNoRingPosition) end = std::make_shared<TakeEnd>(TakeEnd::Reading::behindTheGate);
  if (end && endPosition != render::kNoRingPosition && endPosition > onsetPosition) end->endAt(endPosition);
  const std::uint64_t serial = ++takesStarted_;
  gate.take = Take{end, *gate.coveredThrough, serial};
  TrackRecordingQueue::Operation start = [this, owner, id, onsetPosition, end = std::move(end),
                                          serial]() -> Awaitable<void> {
    co_await autoStart(id, onsetPosition, end, serial);
  };
  recording_.queue().post(id, std::move(start), "automatic start");
}

// The take in progress ends just past the buffer in which its gate closed,
// from now on, whenever its stop comes round.
void GateTakeControl::endTake(std::uint16_t id, TrackGate& gate, std::uint64_t endPosition,
                              const std::shared_ptr<const void>& owner) {
  if (gate.take && gate.take->end && endPosition != render::kNoRingPosition) gate.take->end->endAt(endPosition);
  queueStop(id, gate, owner);
}

// The take in progress holds every sample before `position`, where the ring
// stood before this poll took the gate's flags: the audio thread raises a
// close before it writes the close's buffer, so a close whose buffer the
// ring held then is one this poll has seen, and any other ends past it.
void GateTakeControl::extendTake(std::uint16_t id, std::uint64_t position) {
  const auto gate = gates_.find(id);
  if (gate == gates_.end() || !gate->second.take || !gate->second.take->end) return;
  if (position != render::kNoRingPosition) gate->second.take->end->runsTo(position);
}

void GateTakeControl::queueStop(std::uint16_t id, TrackGate& gate, const std::shared_ptr<const void>& owner) {
  gate.take.reset();
  ++stopsQueued_;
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
                                                            std::shared_ptr<TakeEnd> end, std::uint64_t serial) {
  std::optional<std::string> failure;
  try {
    co_await startTake_(id, knownPosition(onsetPosition), end);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    Log::audio().info("Auto-recording started for track", {{"trackId", id}});
    recording_.autoStartBackoff().succeeded(id);
    co_await conditions_.noteRecordingError(id, std::nullopt);
    co_return;
  }
  const auto gate = gates_.find(id);
  if (gate != gates_.end() && gate->second.take && gate->second.take->serial == serial) gate->second.take.reset();
  // Set idle meanwhile, the track tries no more: its passage is lost.
  if (tracks_.renderStateOf(id) == TrackRecordingState::idle) {
    reportPassageLost(id, onsetPosition, end.get(), *failure);
    co_return;
  }
  recording_.autoStartBackoff().failed(id, *failure, onsetPosition);
  // Only while the gate it opened for is open: a track made idle or
  // manual meanwhile has no failed opening to show.
  if (tracks_.renderStateOf(id) == TrackRecordingState::recording) {
    co_await conditions_.noteRecordingError(id, std::move(failure));
  }
}

GateTakeControl::Awaitable<void> GateTakeControl::autoStop(std::uint16_t id) { co_await recording_.stopRecorder(id); }

// Said as a late start's loss is: how much of the passage is gone, where its
// end is known; from its onset to where the ring stopped when the track went
// idle, where not.
void GateTakeControl::reportPassageLost(std::uint16_t id, std::uint64_t onsetPosition, const TakeEnd* end,
                                        const std::string& reason) const {
  std::uint64_t until = end ? end->position() : TakeEnd::kNone;
  if (until == TakeEnd::kNone) {
    const auto slot = TrackSlot::fromTrackId(id);
    until = slot ? ringPositionNow(renderState_.state(), slot->index()) : render::kNoRingPosition;
  }
  LogMetadata fields{{"trackId", id}, {"reason", reason}};
  if (onsetPosition != render::kNoRingPosition && until != render::kNoRingPosition && until > onsetPosition) {
    fields.push_back({"lostSamples", until - onsetPosition});
  }
  Log::audio().warning("Gate passage lost: its take could not start before the track was set idle", fields);
}

}  // namespace zx4
