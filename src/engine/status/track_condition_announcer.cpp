/*
 * Writes recording faults into the track table and passes on the tracks whose report changed. Each
 * path ends in announce, which reads the track afresh, so the callback gets its condition at that
 * moment.
 */
#include "engine/status/track_condition_announcer.hpp"

namespace zx4 {

TrackConditionAnnouncer::Awaitable<void> TrackConditionAnnouncer::announce(std::uint16_t id) {
  if (!callback_) co_return;
  if (auto track = tracks_.get(id)) co_await callback_(std::move(*track));
}

TrackConditionAnnouncer::Awaitable<void> TrackConditionAnnouncer::noteRecordingError(
    std::uint16_t id, std::optional<std::string> error, RecordingFault fault) {
  if (tracks_.setRecordingError(id, std::move(error), fault)) co_await announce(id);
}

TrackConditionAnnouncer::Awaitable<void> TrackConditionAnnouncer::clearRecordingFaults(RecordingFault fault) {
  // The table returns a list of its own with the errors already erased, so the loop may suspend
  // between tracks without holding on to the table.
  for (const auto id : tracks_.clearRecordingErrors(fault)) co_await announce(id);
}

void TrackConditionAnnouncer::noteTakeFault(std::uint16_t id, const std::string& sentence,
                                            std::shared_ptr<const void> owner) {
  if (!tracks_.setRecordingError(id, sentence, RecordingFault::takeBroken)) return;
  auto task = [this, owner = std::move(owner), id]() -> Awaitable<void> { co_await announce(id); };
  spawnDetached(control_, std::move(task), "take fault announcement");
}

}  // namespace zx4
