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
  Awaitable<void> poll(std::shared_ptr<const void> owner);

  // The track's take no longer belongs to its gate (stopped by hand, or the
  // track made idle or manual).
  void dropTake(std::uint16_t id) { takes_.erase(id); }
  // The track was deleted.
  void forget(std::uint16_t id) { takes_.erase(id); }

 private:
  void writeBackGateState(std::uint16_t id);
  void queueGateEvents(std::uint16_t id, const render::GateOpening& opening, const render::GateClosing& closing,
                       const std::shared_ptr<const void>& owner);
  void retryFailedStartWhenDue(std::uint16_t id, const std::shared_ptr<const void>& owner);
  void queueStart(std::uint16_t id, std::uint64_t onsetPosition, std::uint64_t endPosition,
                  const std::shared_ptr<const void>& owner);
  void endTake(std::uint16_t id, std::uint64_t endPosition, const std::shared_ptr<const void>& owner);
  void extendTake(std::uint16_t id, std::uint64_t position);
  void queueStop(std::uint16_t id, const std::shared_ptr<const void>& owner);
  Awaitable<void> autoStart(std::uint16_t id, std::uint64_t onsetPosition, std::shared_ptr<TakeEnd> end);
  Awaitable<void> autoStop(std::uint16_t id);

  TrackTable& tracks_;
  render::RenderStateWrapper& renderState_;
  RecordingControl& recording_;
  TrackConditionAnnouncer& conditions_;
  StartTake startTake_;
  // Tracks whose gate-opened take the poll has started and not yet stopped,
  // each with the record of where that take ends (none when the take's
  // beginning is not known, so neither is its end).
  std::map<std::uint16_t, std::shared_ptr<TakeEnd>> takes_;
};

}  // namespace zx4
