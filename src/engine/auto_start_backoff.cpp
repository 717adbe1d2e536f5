/*
 * Keeps one entry for each track whose last automatic start failed; a track without an entry is
 * not backing off. A failure creates the entry or lengthens its delay, an opening seen during the
 * wait only moves its onset, and a success or the track's disappearance removes it. The two time
 * queries compare the same deadline with the clock, so a track with an entry is either waiting or
 * due, and one without is neither.
 */
#include "engine/auto_start_backoff.hpp"

#include <algorithm>

#include "common/logging/counted_lines.hpp"
#include "common/logging/log.hpp"
#include "engine/health/monotonic_clock.hpp"

namespace zx4 {

AutoStartBackoff::AutoStartBackoff() : AutoStartBackoff(&MonotonicClock::seconds) {}

AutoStartBackoff::AutoStartBackoff(Clock clock) : clock_(std::move(clock)) {}

bool AutoStartBackoff::waiting(std::uint16_t trackId) const {
  const auto found = entries_.find(trackId);
  return found != entries_.end() && clock_() < found->second.retryAt;
}

bool AutoStartBackoff::retryDue(std::uint16_t trackId) const {
  const auto found = entries_.find(trackId);
  return found != entries_.end() && clock_() >= found->second.retryAt;
}

std::uint64_t AutoStartBackoff::openingOnset(std::uint16_t trackId) const {
  const auto found = entries_.find(trackId);
  return found == entries_.end() ? render::kNoRingPosition : found->second.onsetPosition;
}

void AutoStartBackoff::noteOpening(std::uint16_t trackId, std::uint64_t onsetPosition) {
  const auto found = entries_.find(trackId);
  // Without an entry there is no retry to begin anywhere, so the onset is dropped rather than
  // creating a back-off that no failure caused.
  if (found != entries_.end()) found->second.onsetPosition = onsetPosition;
}

void AutoStartBackoff::failed(std::uint16_t trackId, const std::string& error, std::uint64_t onsetPosition) {
  const double now = clock_();
  const auto [found, first] = entries_.try_emplace(trackId);
  Entry& entry = found->second;
  // A new entry already holds the first delay, so only repeats double it: 1, 2, 4, 8, 16, then
  // min(32, 30) = 30 s from there on.
  if (!first) entry.delaySeconds = std::min(entry.delaySeconds * 2.0, kLongestDelaySeconds);
  entry.failures += 1;
  entry.retryAt = now + entry.delaySeconds;
  entry.onsetPosition = onsetPosition;
  if (first) {
    Log::audio().error("Failed to start auto-recording",
                       {{"trackId", trackId}, {"error", error}, {"retryInSeconds", entry.delaySeconds}});
    return;
  }
  if (!countWorthALine(entry.failures)) return;
  Log::audio().warning("Automatic start still failing", {{"trackId", trackId},
                                                          {"failures", entry.failures},
                                                          {"error", error},
                                                          {"retryInSeconds", entry.delaySeconds}});
}

void AutoStartBackoff::succeeded(std::uint16_t trackId) {
  const auto found = entries_.find(trackId);
  if (found == entries_.end()) return;
  Log::audio().info("Automatic start succeeded after failures",
                    {{"trackId", trackId}, {"failures", found->second.failures}});
  // Erased only after the log line has read the count through the iterator; the next failure then
  // begins again at the first delay.
  entries_.erase(found);
}

void AutoStartBackoff::endWaits() {
  const double now = clock_();
  // The minimum leaves deadlines already past untouched. The delay itself stays, so a track that
  // was waiting 8 s waits 16 s if its next start fails too.
  for (auto& [trackId, entry] : entries_) entry.retryAt = std::min(entry.retryAt, now);
}

void AutoStartBackoff::keepOnly(const std::vector<std::uint16_t>& trackIds) {
  std::erase_if(entries_, [&](const auto& item) {
    return std::find(trackIds.begin(), trackIds.end(), item.first) == trackIds.end();
  });
}

int AutoStartBackoff::failures(std::uint16_t trackId) const {
  const auto found = entries_.find(trackId);
  return found == entries_.end() ? 0 : found->second.failures;
}

}  // namespace zx4
