#pragma once
// The engine's record of the clock advisory it last announced, and the
// announcement itself: a new advisory is stored, logged and handed to the
// installed callback (the lifecycle broadcasts it); an equal one is not
// announced again. Lives on the control strand with the engine that owns it.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "devices/clock_advisory.hpp"

namespace zx4 {

class ClockAdvisoryAnnouncer {
 public:
  using Callback = std::function<boost::asio::awaitable<void>(ClockAdvisory)>;

  const ClockAdvisory& announced() const { return announced_; }
  void setCallback(Callback callback) { callback_ = std::move(callback); }
  bool hasCallback() const { return static_cast<bool>(callback_); }

  // True when the advisory was new (also without a callback).
  boost::asio::awaitable<bool> announce(ClockAdvisory advisory);

 private:
  ClockAdvisory announced_ = ClockAdvisory::singleClock();
  Callback callback_;
};

}  // namespace zx4
