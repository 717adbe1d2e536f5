#pragma once
// The corrected-time source. Log records (the ring, the debug file and
// standard error) and recording file names take their time from the
// corrected clock, so a take and the log lines about it carry the same date;
// health and diagnostics time themselves with the monotonic clock.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zx4 {

using SystemTime = std::chrono::system_clock::time_point;

class TimeProvider {
 public:
  virtual ~TimeProvider() = default;
  // Safe from any thread, including writer threads; never fails or waits.
  virtual SystemTime correctedNowSync() const = 0;
};

// The process's corrected clock: system time plus the offset measured by the
// last successful time synchronisation (0 until one succeeds). The offset is
// one atomic, so any thread reads it without a lock or a wait: writer
// threads name files with it and every log record is stamped with it.
// The process's entry owns it and hands it to the log sinks, the NTP service
// and the engine.
class CorrectedClock final : public TimeProvider {
 public:
  SystemTime correctedNowSync() const override;
  void setOffset(std::chrono::nanoseconds offset);
  std::chrono::nanoseconds offset() const;

 private:
  // A single value with nothing to keep in step with it: relaxed suffices.
  std::atomic<std::int64_t> offsetNanoseconds_{0};
};

// A provider that always answers the same instant, so that many names rendered
// "at once" differ only by what they are built from.
class FrozenClock final : public TimeProvider {
 public:
  explicit FrozenClock(SystemTime instant) : instant_(instant) {}
  SystemTime correctedNowSync() const override { return instant_; }

 private:
  SystemTime instant_;
};

}  // namespace zx4
