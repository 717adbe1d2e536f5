#include "lifecycle/server_start_retry.hpp"

#include <algorithm>

#include "common/logging/counted_lines.hpp"
#include "common/logging/log.hpp"

namespace zx4 {

void ServerStartRetry::serverGone() {
  serverLeft_ = true;
  delay_ = std::chrono::seconds(0);
}

std::chrono::seconds ServerStartRetry::failed(const std::string& server, const std::string& error) {
  ++failures_;
  delay_ = delay_.count() == 0 ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
  delayRunning_ = true;
  serverLeft_ = false;
  if (failures_ == 1) {
    Log::server().error("Engine start on the audio server failed; it is tried again",
                        {{"server", server}, {"error", error}, {"retryInSeconds", delay_.count()}});
  } else if (countWorthALine(failures_)) {
    Log::server().warning("Engine start on the audio server still failing", {{"server", server},
                                                                              {"failures", failures_},
                                                                              {"error", error},
                                                                              {"retryInSeconds", delay_.count()}});
  }
  return delay_;
}

void ServerStartRetry::ended() {
  if (failures_ > 0) Log::server().info("Engine start on the audio server no longer retried", {{"failures", failures_}});
  *this = ServerStartRetry{};
}

}  // namespace zx4
