#pragma once
// Keeps the last activity report handed to clients and hands on a new one
// only when it differs, so a steady beat never repeats a broadcast. Used on
// the control strand.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "engine/status/activity_report.hpp"

namespace zx4 {

class ActivityAnnouncer {
 public:
  using Callback = std::function<boost::asio::awaitable<void>(ActivityReport)>;

  void setCallback(Callback callback) { callback_ = std::move(callback); }
  bool hasCallback() const { return static_cast<bool>(callback_); }
  const std::optional<ActivityReport>& announced() const { return announced_; }

  // Without a callback nothing is sent or remembered. The report is stored
  // before the callback is awaited, so the same content published meanwhile
  // is suppressed. Returns whether the callback was called.
  boost::asio::awaitable<bool> publish(ActivityReport report);

 private:
  Callback callback_;
  std::optional<ActivityReport> announced_;
};

}  // namespace zx4
