#pragma once
// What a listener writes of the clients it turns away: a line for each kind
// of trouble at most once every kInterval (the first at once), with the
// number of clients turned away for it since its last line, so that however
// fast clients come and go (a flood turns away thousands a second) the log
// keeps its history. Used on one listener's strand.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace zx4 {

class TurnAwayLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::seconds(5);

  enum class Trouble {
    acceptFailed,    // for want of descriptors or memory
    reserveReached,  // the descriptors left are recording's
    full,            // past the connection cap, answered 503
    addressShare,    // past its address's share, answered 503
    closedAtOnce,    // past every refusal place, closed unanswered
  };

  // One more client turned away for `trouble` at `now`: when a line is
  // due, the clients turned away for it since its last line, this one
  // included.
  std::optional<std::size_t> turnedAway(Trouble trouble, Clock::time_point now);

 private:
  struct Tally {
    std::optional<Clock::time_point> lastLine;
    std::size_t since = 0;  // turned away since the last line
  };
  std::array<Tally, 5> tallies_{};
};

}  // namespace zx4
