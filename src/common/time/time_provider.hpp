#pragma once
// The corrected-time source. Log-ring entries and recording file names take
// their time from a TimeProvider; debug-file lines, health and diagnostics do
// not (they use the system and monotonic clocks).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>

namespace zx4 {

using SystemTime = std::chrono::system_clock::time_point;

class TimeProvider {
 public:
  virtual ~TimeProvider() = default;
  // Safe from any thread, including writer threads; never fails or waits.
  virtual SystemTime correctedNowSync() const = 0;
  boost::asio::awaitable<SystemTime> correctedNow() const { co_return correctedNowSync(); }
};

// The process's corrected clock: system time plus the offset measured by the
// last successful time synchronisation (0 until one succeeds). The offset is
// guarded by a mutex so that writer threads can read it.
class CorrectedClock final : public TimeProvider {
 public:
  static CorrectedClock& shared();

  SystemTime correctedNowSync() const override;
  void setOffset(std::chrono::nanoseconds offset);
  std::chrono::nanoseconds offset() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds offset_{0};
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
