/*
 * Keeps the count of failed starts and the delay between tries, and decides whether the next try
 * is timed. A failure sets the delay running and lengthens it; the server's departure resets it to
 * zero, and the end of the tries clears all state.
 */
#include "lifecycle/server_start_retry.hpp"

#include <algorithm>

#include "common/logging/counted_lines.hpp"
#include "common/logging/log.hpp"

namespace zx4 {

void ServerStartRetry::serverGone() {
  serverLeft_ = true;
  delay_ = std::chrono::seconds(0);
}

std::optional<std::chrono::seconds> ServerStartRetry::failed(const std::string& server, const std::string& error,
                                                            bool clientRefused) {
  ++failures_;
  // Zero means no failure since the server last left. Repeated failures give 1, 2, 4, 8, 16 and
  // then 30 s, as 32 is capped.
  delay_ = delay_.count() == 0 ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
  // Set even when no delay is returned: mayTryNow() then holds back until serverGone() or
  // delayOver() is called.
  delayRunning_ = true;
  serverLeft_ = false;
  const std::optional<std::chrono::seconds> retry = clientRefused ? std::optional(delay_) : std::nullopt;
  LogMetadata metadata{{"server", server}, {"error", error}};
  if (retry) metadata.emplace_back("retryInSeconds", retry->count());
  if (failures_ == 1) {
    Log::server().error("Auto-start failed; it is tried again on the server", metadata);
  } else if (countWorthALine(failures_)) {
    metadata.emplace_back("failures", failures_);
    Log::server().warning("Auto-start on the server still failing", metadata);
  }
  return retry;
}

void ServerStartRetry::ended(bool started) {
  if (failures_ > 0) {
    Log::server().info(started ? "Auto-start on the server succeeded after failed tries"
                               : "Auto-start on the server no longer tried: the configuration changed",
                       {{"failures", failures_}});
  }
  *this = ServerStartRetry{};
}

}  // namespace zx4
