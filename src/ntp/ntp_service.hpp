#pragma once
// The NTP service keeps the process's corrected clock: the settings in force
// (server, interval, enabled), the result of the last exchange and the
// periodic synchronisation loop. It never sets the system clock; it keeps an
// offset in the corrected clock, which any thread can read.
//
// Everything but the corrected clock runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "ntp/ntp_probe.hpp"
#include "ntp/time_synchronization.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

// What the service holds, as the status routes show it.
struct NTPSyncStatus {
  bool synced = false;  // an offset is held
  std::optional<std::string> server;
  std::optional<double> offsetMs;
  std::optional<double> rttMs;
  std::optional<SystemTime> lastSync;  // local time of the last success
  std::optional<std::string> error;
  SystemTime serverTime;  // the corrected time when the snapshot was taken
};

class NTPService final : public TimeSynchronization {
 public:
  static constexpr std::string_view kDefaultServer = "pool.ntp.org";
  static constexpr std::int64_t kInitialIntervalSeconds = 300;
  // A larger measured offset is more likely a wrong server than a wrong
  // clock: the periodic synchronisation refuses it, an operator's may not.
  static constexpr double kLargestPeriodicOffsetMs = 86'400'000.0;
  static constexpr std::string_view kUnaskedServerMessage =
      "The NTP server in the sync settings is not a host name or an IP address, so it is not asked; "
      "the local clock is kept. Choose another server in the sync settings.";

  // Who asked for an exchange.
  enum class Trigger { manual, periodic };
  // A probe of its own for each server test, so a test never touches the
  // service's exchanges.
  using ProbeFactory = std::function<std::shared_ptr<NTPProbe>()>;

  NTPService(ControlExecutor executor, std::shared_ptr<NTPProbe> probe, CorrectedClock& clock,
             ProbeFactory testProbes = {});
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
  // thrown. Answers the status after recording.
  asio::awaitable<NTPSyncStatus> sync(Trigger trigger = Trigger::manual);
  NTPSyncStatus status() const;
  // A fresh probe for trying a server (the service's own when no factory
  // was given).
  std::shared_ptr<NTPProbe> newTestProbe() const;

  bool enabled() const { return enabled_; }
  std::int64_t syncIntervalSeconds() const { return syncIntervalSeconds_; }
  const std::string& currentServer() const { return currentServer_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

 private:
  struct Loop;

  void restartPeriodicSync();
  asio::awaitable<void> immediateSync(std::shared_ptr<bool> alive);
  asio::awaitable<void> periodicLoop(std::shared_ptr<Loop> loop, std::shared_ptr<bool> alive);
  void record(const std::string& server, const NTPResult& result, Trigger trigger);
  void recordFailure(const std::string& server, const std::string& error, Trigger trigger);

  ControlExecutor executor_;
  std::shared_ptr<NTPProbe> probe_;
  ProbeFactory testProbes_;
  CorrectedClock& clock_;
  std::string currentServer_{kDefaultServer};
  std::optional<double> currentOffsetMs_;
  std::optional<double> currentRttMs_;
  std::optional<SystemTime> lastSyncTime_;
  std::optional<std::string> lastError_;
  std::int64_t syncIntervalSeconds_ = kInitialIntervalSeconds;
  bool enabled_ = true;
  // A server that stays unreachable is reported once, not at every interval.
  bool failureReported_ = false;
  std::shared_ptr<Loop> loop_;
  // Lets tasks already started notice that the service is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zx4
