#pragma once
// Keeps the track-naming report last handed to clients and hands on a new
// one only when the clashes it describes changed. Clash file names carry the
// time of rendering, so reports are compared as rendered at one fixed
// instant: a minute passing is no change, a track, pattern or convention
// that changes a name is. Used on the control strand.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

#include "naming/track_naming_report.hpp"

namespace zx4 {

class TrackNamingAnnouncer {
 public:
  using Callback = std::function<boost::asio::awaitable<void>(TrackNamingReport)>;

  // `standing` is the report clients already hold (their full state carries
  // it), rendered at the comparison instant.
  void setCallback(Callback callback, TrackNamingReport standing);
  bool hasCallback() const { return static_cast<bool>(callback_); }

  // `report` is rendered now, `comparable` is the same report rendered at
  // the comparison instant. Without a callback nothing is sent or
  // remembered. The comparable report is stored before the callback is
  // awaited, so the same content published meanwhile is suppressed. Returns
  // whether the callback was called.
  boost::asio::awaitable<bool> publish(TrackNamingReport report, TrackNamingReport comparable);

 private:
  Callback callback_;
  std::optional<TrackNamingReport> announced_;
};

}  // namespace zx4
