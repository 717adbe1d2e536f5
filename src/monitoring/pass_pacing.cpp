#include "monitoring/pass_pacing.hpp"

namespace zx4 {

namespace {
// Rates outside these are a stalled or restarting device, not its pace.
constexpr double kSlowestSamplesPerSecond = 8'000;
constexpr double kFastestSamplesPerSecond = 2'000'000;
}  // namespace

PassPacing::PassPacing(std::uint32_t chunkSamples, double samplesPerSecond)
    : chunkSamples_(chunkSamples), samplesPerSecond_(samplesPerSecond) {}

PassPacing::Clock::duration PassPacing::chunkPeriod() const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(chunkSamples_) / samplesPerSecond_));
}

PassPacing::Step PassPacing::decide(const Look& look) {
  measureRate(look);
  const auto period = chunkPeriod();
  const std::uint64_t unsent = look.chunksWaiting + look.framesHeld;
  if (unsent == 0) {
    waitingSince_.reset();
    const bool flowing = look.now - lastFound_ <= 4 * period;
    next_ = look.now + (flowing ? Clock::duration(kPoll) : period);
    return Step::wait;
  }
  if (!waitingSince_) waitingSince_ = look.now;
  const bool send = unsent >= kChunksPerSend || look.now - *waitingSince_ >= period;
  if (look.chunksWaiting > 0) {
    scheduleNextChunk(look);
  } else {
    next_ = look.now + kPoll;  // a held chunk waits for its partner
  }
  if (send) {
    waitingSince_.reset();
    return Step::encodeAndSend;
  }
  return look.chunksWaiting > 0 ? Step::encode : Step::wait;
}

// From the time this look was set for, not the time it woke: wake-ups are
// late by varying amounts, and the next chunk is due a period after this
// one whatever the look's own delay. A look that woke so late that the next
// one would lie in the past finds the chunks again by polling.
void PassPacing::scheduleNextChunk(const Look& look) {
  lastFound_ = look.now;
  const auto base = next_ == Clock::time_point{} ? look.now : next_;
  next_ = base + chunkPeriod() - kLead;
  if (next_ <= look.now) next_ = look.now + kPoll;
}

void PassPacing::measureRate(const Look& look) {
  if (look.ring == nullptr) return;
  if (look.ring != rateRing_ || look.ringWritten < rateMarkWritten_) {
    rateRing_ = look.ring;
    rateMarkWritten_ = look.ringWritten;
    rateMarkTime_ = look.now;
    return;
  }
  const std::chrono::duration<double> elapsed = look.now - rateMarkTime_;
  if (elapsed < kRateWindow) return;
  const double rate = static_cast<double>(look.ringWritten - rateMarkWritten_) / elapsed.count();
  if (rate >= kSlowestSamplesPerSecond && rate <= kFastestSamplesPerSecond) samplesPerSecond_ = rate;
  rateMarkWritten_ = look.ringWritten;
  rateMarkTime_ = look.now;
}

}  // namespace zx4
