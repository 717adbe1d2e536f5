/*
 * Counts turned-away clients by kind of trouble and says when a log line is due.
 */
#include "server/transport/turn_away_log.hpp"

namespace zx4 {

std::optional<std::size_t> TurnAwayLog::turnedAway(Trouble trouble, Clock::time_point now) {
  auto& tally = tallies_.at(static_cast<std::size_t>(trouble));
  ++tally.since;
  // Clients at seconds 0, 2 and 5 yield 1, nothing, then 2.
  if (tally.lastLine && now - *tally.lastLine < kInterval) return std::nullopt;
  tally.lastLine = now;
  const std::size_t since = tally.since;
  tally.since = 0;
  return since;
}

}  // namespace zx4
