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

bool PassPacing::decide(const Look& look) {
  measureRate(look);
  const auto period = chunkPeriod();
  bool send = look.chunksWaiting >= kChunksPerSend;
  if (!send && look.chunksWaiting > 0) {
    if (!waitingSince_) waitingSince_ = look.now;
    send = look.now - *waitingSince_ >= period;
  }
  if (send) {
    scheduleAfterSend(look);
    return true;
  }
  if (look.chunksWaiting == 0) waitingSince_.reset();
  const bool flowing = look.now - lastSend_ <= 4 * period;
  next_ = look.now + (flowing ? Clock::duration(kPoll) : period);
  return false;
}

// From the time this look was set for, not the time it woke: wake-ups are
// late by varying amounts, and the next pair is due two periods after the
// last one whatever the look's own delay. A look that woke so late that
// the next one would lie in the past finds the pairs again by polling.
void PassPacing::scheduleAfterSend(const Look& look) {
  waitingSince_.reset();
  lastSend_ = look.now;
  const auto base = next_ == Clock::time_point{} ? look.now : next_;
  next_ = base + static_cast<int>(kChunksPerSend) * chunkPeriod() - kLead;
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
