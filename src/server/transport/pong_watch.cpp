#include "server/transport/pong_watch.hpp"

#include <openssl/rand.h>

namespace zx4 {

namespace {

// Enough that no client guesses it; a ping carries at most 125 bytes.
constexpr int kPayloadBytes = 16;

std::optional<std::string> randomPayload() {
  std::string payload(kPayloadBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(payload.data()), kPayloadBytes) != 1) return std::nullopt;
  return payload;
}

}  // namespace

std::optional<std::string> PongWatch::pingDue(Clock::time_point now) {
  if (outstanding_ || (lastSentAt_ && now - *lastSentAt_ < interval_)) return std::nullopt;
  // A guessable payload would let any client answer without reading, so
  // without random bytes no ping goes out until they can be had.
  auto payload = randomPayload();
  if (!payload) return std::nullopt;
  lastSentAt_ = now;
  outstanding_ = payload;
  return payload;
}

void PongWatch::pongReceived(std::string_view payload) {
  if (!outstanding_ || payload != *outstanding_) return;
  outstanding_.reset();
  answeredAny_ = true;
}

std::optional<PongWatch::Clock::time_point> PongWatch::unansweredSince(Clock::time_point now) const {
  if (!outstanding_) return std::nullopt;
  if (answeredAny_ && now - *lastSentAt_ < interval_) return std::nullopt;
  return lastSentAt_;
}

}  // namespace zx4
