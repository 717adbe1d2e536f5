#pragma once
// Tells the clients about a track whose condition changed: its recording
// error (a failed start, a take that cannot be written, a take ended with
// the device) began or ended, or its input label stopped or started naming
// an input. The recording error is written into the track table here: the
// one entry for every fault that keeps a take from being written. Used on
// the control strand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/runtime/runtime.hpp"
#include "engine/track_table.hpp"

namespace zx4 {

class TrackConditionAnnouncer {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;
  // Hands on a track, as the table reports it.
  using Callback = std::function<Awaitable<void>(Track)>;

  TrackConditionAnnouncer(ControlExecutor control, TrackTable& tracks) : control_(control), tracks_(tracks) {}

  void setCallback(Callback callback) { callback_ = std::move(callback); }

  // Hands on the track as it stands; nothing for a track no longer there.
  Awaitable<void> announce(std::uint16_t id);
  // Sets the track's recording error (`fault` says what it means for the
  // take) or, with none, clears it, and tells the clients when that changed
  // what the track reports.
  Awaitable<void> noteRecordingError(std::uint16_t id, std::optional<std::string> error,
                                     RecordingFault fault = RecordingFault::startFailed);
  // Clears the errors of `fault` on every track and tells the clients.
  Awaitable<void> clearRecordingFaults(RecordingFault fault);
  // A recorder's fault, posted to the strand by the thread that met it. The
  // table is written here and now, before a stop that joined that thread
  // resumes, so the next start's clearing always comes after it; the
  // clients are told by a task of its own, which keeps `owner` alive.
  void noteTakeFault(std::uint16_t id, const std::string& sentence, std::shared_ptr<const void> owner);

 private:
  ControlExecutor control_;
  TrackTable& tracks_;
  Callback callback_;
};

}  // namespace zx4
