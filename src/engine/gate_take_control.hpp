#pragma once
// The engine's gate takes: the heartbeat's poll of the flags the render
// callback raises when an armed track's gate opens and releases, the
// automatic starts and stops it queues in each track's turn, the record of
// where each take in progress ends, and the retries of failed starts.
//
// One part of the engine, on the control strand like the rest of it. It
// holds the track table, the render state, the recording control and the
// track conditions (a failed start is shown on its track); a take's files
// are opened by the engine's start, which it is handed.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/recording_control.hpp"
#include "engine/status/track_condition_announcer.hpp"
#include "engine/track_table.hpp"
#include "recording/take_end.hpp"
#include "render/gate_mark.hpp"
#include "render/render_state_wrapper.hpp"
#include "render/track_slots.hpp"

namespace zx4 {

class GateTakeControl {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;

  // The engine's start of a take: opens the track's files for a take that
  // begins at `startPosition` (now, without one) and ends where `end` says;
  // throws why it could not.
  using StartTake =
      std::function<Awaitable<void>(std::uint16_t, std::optional<std::uint64_t>, std::shared_ptr<TakeEnd>)>;

  GateTakeControl(TrackTable& tracks, render::RenderStateWrapper& renderState, RecordingControl& recording,
                  TrackConditionAnnouncer& conditions, StartTake startTake);
  GateTakeControl(const GateTakeControl&) = delete;
  GateTakeControl& operator=(const GateTakeControl&) = delete;

  // The heartbeat's poll of every track's gate flags; queues the automatic
  // starts and stops and returns without waiting for them. The queued
  // operations keep `owner` (the engine that holds this part) alive.
  Awaitable<void> checkTrackStateTransitions(std::shared_ptr<const void> owner);
  // What the poll does with the gate events it took of one track: `opening`
  // was taken before `closing`, and the audio thread may have run between.
  void takeEvents(std::uint16_t id, const render::GateOpening& opening, const render::GateClosing& closing,
                  const std::shared_ptr<const void>& owner);

  // Takes the track's gate events now, before it is set idle: every passage
  // that began before has its start and stop queued ahead of the idle
  // transition, which releases the track's ring.
  void takePendingEvents(std::uint16_t id, const std::shared_ptr<const void>& owner);

  // The track's take no longer belongs to its gate (stopped by hand, or the
  // track made idle or manual).
  void dropTake(std::uint16_t id);
  // The track was deleted.
  void forget(std::uint16_t id) { gates_.erase(id); }

 private:
  // A take the poll started and has not yet stopped.
  struct Take {
    // Where it ends; none when its beginning is not known, so neither is its end.
    std::shared_ptr<TakeEnd> end;
    // The latest opening it covers: the close of that opening ends it.
    std::uint16_t through = render::kNoOpening;
    std::uint64_t serial = 0;  // tells a failed start whether the take is still its own
  };
  // A close as the poll took it: the opening it closes and where it ends that
  // opening's take.
  struct Close {
    std::uint16_t opening = render::kNoOpening;
    std::uint64_t end = render::kNoRingPosition;
  };
  struct Closes {
    Close oldest;
    Close newest;
    bool cover(std::uint16_t opening) const;
  };
  struct TrackGate {
    std::optional<Take> take;
    // The latest opening given a take (or a start that waits out its back-off).
    std::optional<std::uint16_t> coveredThrough;
    // The newest close taken before its opening was.
    std::optional<Close> closedAhead;
  };

  void pollTrack(std::uint16_t id, const std::shared_ptr<const void>& owner);
  void writeBackGateState(std::uint16_t id);
  std::optional<Closes> closesOf(TrackGate& gate, const render::GateClosing& closing) const;
  std::uint64_t endOf(TrackGate& gate, const Closes& closes, std::uint16_t opening) const;
  void startTakeFor(std::uint16_t id, TrackGate& gate, const render::GateOpening& opening,
                    const std::optional<Closes>& closes, const std::shared_ptr<const void>& owner);
  void retryFailedStartWhenDue(std::uint16_t id, const std::shared_ptr<const void>& owner);
  void queueStart(std::uint16_t id, TrackGate& gate, std::uint64_t onsetPosition, std::uint64_t endPosition,
                  const std::shared_ptr<const void>& owner);
  void endTake(std::uint16_t id, TrackGate& gate, std::uint64_t endPosition, const std::shared_ptr<const void>& owner);
  void extendTake(std::uint16_t id, std::uint64_t position);
  void queueStop(std::uint16_t id, TrackGate& gate, const std::shared_ptr<const void>& owner);
  Awaitable<void> autoStart(std::uint16_t id, std::uint64_t onsetPosition, std::shared_ptr<TakeEnd> end,
                            std::uint64_t serial);
  Awaitable<void> autoStop(std::uint16_t id);
  void reportPassageLost(std::uint16_t id, std::uint64_t onsetPosition, const TakeEnd* end,
                         const std::string& reason) const;

  TrackTable& tracks_;
  render::RenderStateWrapper& renderState_;
  RecordingControl& recording_;
  TrackConditionAnnouncer& conditions_;
  StartTake startTake_;
  std::map<std::uint16_t, TrackGate> gates_;
  std::uint64_t takesStarted_ = 0;
  std::uint64_t stopsQueued_ = 0;
};

}  // namespace zx4
