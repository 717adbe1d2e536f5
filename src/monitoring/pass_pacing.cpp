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
  const bool written = ringWrittenSince(look);
  const auto period = chunkPeriod();
  const std::uint64_t unsent = look.chunksUnsent;
  if (unsent == 0) {
    waitingSince_.reset();
    const bool flowing = look.now - lastFound_ <= 4 * period;
    next_ = flowing ? dueOrPoll(look.now) : look.now + period;
    return Step::wait;
  }
  if (!waitingSince_) waitingSince_ = look.now;
  // A cycle not yet written to every ring sends with the look at the rest
  // of it, so that every stream still sends its two chunks together.
  const bool cycleSplit = look.chunksWaiting > 0 && look.streamBehind;
  const bool send = (unsent >= kChunksPerSend && !cycleSplit) || look.now - *waitingSince_ >= period;
  if (look.chunksWaiting > 0 && written) {
    scheduleNextChunk(look);
  } else {
    next_ = dueOrPoll(look.now);  // what an earlier cycle left, or a held chunk waiting for its partner
  }
  if (cycleSplit) next_ = look.now + kPoll;  // the rest of this cycle
  if (send) {
    waitingSince_.reset();
    return Step::encodeAndSend;
  }
  return look.chunksWaiting > 0 ? Step::encode : Step::wait;
}

bool PassPacing::ringWrittenSince(const Look& look) {
  const bool written = look.ring != lastRing_ || look.ringWritten != lastWritten_;
  lastRing_ = look.ring;
  lastWritten_ = look.ringWritten;
  return written;
}

// From the time this look was set for, not the time it woke: wake-ups are
// late by varying amounts, and the next chunk is due a period after this
// one whatever the look's own delay. A look that woke so late that the next
// one would lie in the past finds the chunks again by polling.
void PassPacing::scheduleNextChunk(const Look& look) {
  lastFound_ = look.now;
  const auto base = next_ == Clock::time_point{} ? look.now : next_;
  due_ = base + chunkPeriod() - kLead;
  if (due_ <= look.now) due_ = look.now + kPoll;
  next_ = due_;
}

// The next chunk's look while it is ahead; once it has passed the chunk is
// late, and is polled for.
PassPacing::Clock::time_point PassPacing::dueOrPoll(Clock::time_point now) const {
  return due_ > now ? due_ : now + kPoll;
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
