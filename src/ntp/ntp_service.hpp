#pragma once
// The NTP service keeps the process's corrected clock: the settings in force
// (server, interval, enabled), the result of the last exchange and the
// periodic synchronisation loop. It never sets the system clock; it keeps an
// offset in the corrected clock, which any thread can read.
//
// Everything but the corrected clock runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "engine/time_synchronization.hpp"
#include "ntp/ntp_probe.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

class NTPService final : public TimeSynchronization {
 public:
  static constexpr std::string_view kDefaultServer = "pool.ntp.org";
  static constexpr std::int64_t kInitialIntervalSeconds = 300;

  NTPService(ControlExecutor executor, std::shared_ptr<NTPProbe> probe, CorrectedClock& clock);
  ~NTPService() override;
  NTPService(const NTPService&) = delete;
  NTPService& operator=(const NTPService&) = delete;

  // Takes the settings in force without querying anything; true when the
  // server changed. Disabling (or an interval of 0) stops the loop and
  // clears the correction.
  bool adoptSyncSettings(const SyncSettings& settings);
  // Adopts, then starts or restarts the periodic synchronisation as needed:
  // what the engine asks when the sync settings change.
  asio::awaitable<void> applySyncSettings(SyncSettings settings) override;
  // When enabled with a positive interval: one immediate exchange in a task
  // of its own, then the periodic loop. Otherwise nothing.
  void startPeriodicSync();
  void stopPeriodicSync();
  bool isPeriodicSyncArmed() const { return loop_ != nullptr; }

  // One exchange with the server in force; failures are recorded, never
  // thrown.
  asio::awaitable<void> sync();

  bool enabled() const { return enabled_; }
  std::int64_t syncIntervalSeconds() const { return syncIntervalSeconds_; }
  const std::string& currentServer() const { return currentServer_; }
  std::optional<double> currentOffsetMs() const { return currentOffsetMs_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

 private:
  struct Loop;

  void restartPeriodicSync();
  asio::awaitable<void> immediateSync(std::shared_ptr<bool> alive);
  asio::awaitable<void> periodicLoop(std::shared_ptr<Loop> loop, std::shared_ptr<bool> alive);
  void record(const std::string& server, const NTPResult& result);

  ControlExecutor executor_;
  std::shared_ptr<NTPProbe> probe_;
  CorrectedClock& clock_;
  std::string currentServer_{kDefaultServer};
  std::optional<double> currentOffsetMs_;
  std::optional<double> currentRttMs_;
  std::optional<SystemTime> lastSyncTime_;
  std::optional<std::string> lastError_;
  std::int64_t syncIntervalSeconds_ = kInitialIntervalSeconds;
  bool enabled_ = true;
  std::shared_ptr<Loop> loop_;
  // Lets tasks already started notice that the service is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zx4
