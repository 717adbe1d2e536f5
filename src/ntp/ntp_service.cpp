/*
 * Keeps an offset for the corrected clock up to date from exchanges with a time server. New
 * settings are adopted first, and then either the timer loop alone is restarted or an immediate
 * exchange is spawned beside a new loop. Each exchange runs through sync, whose outcome goes to
 * record or recordFailure; these update the members that status copies out. Spawned tasks hold
 * shared copies of the alive flag, and the periodic one also of its Loop, and check them after a
 * wait before using the service again.
 */
#include "ntp/ntp_service.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/logging/log.hpp"
#include "ntp/ntp_server_name.hpp"

namespace zx4 {
namespace {

// Far enough for any real interval, near enough for the steady clock.
constexpr std::int64_t kLongestWaitSeconds = std::int64_t{100} * 365 * 24 * 3600;
// About 126 years: more than any offset the client measures (a local clock
// reset to 1970 against a server a few decades on), while the corrected time
// stays well inside the clock's nanosecond range.
constexpr double kLargestHeldOffsetMs = 4e12;

// Zero or a negative count gives 0, which the callers read as off. The test before multiplying
// makes a huge count saturate instead of overflowing: 5 gives 300, anything above max / 60 gives
// max.
std::int64_t intervalSeconds(std::int64_t minutes) {
  if (minutes <= 0) return 0;
  return minutes > std::numeric_limits<std::int64_t>::max() / 60 ? std::numeric_limits<std::int64_t>::max()
                                                                  : minutes * 60;
}

std::string numberText(std::optional<double> value) {
  return LogField("value", value.value_or(0.0)).value;
}

void logRequested(const std::string& server) { Log::api().debug("NTP sync requested", {{"server", server}}); }

}  // namespace

// Shared between the service and its coroutine. The flag is needed beside the timer because
// cancelling a timer only ends a pending wait; a loop busy with an exchange learns of the stop
// from the flag.
struct NTPService::Loop {
  explicit Loop(ControlExecutor executor) : timer(executor) {}
  asio::steady_timer timer;
  bool cancelled = false;

  void cancel() {
    cancelled = true;
    timer.cancel();
  }
};

NTPService::NTPService(ControlExecutor executor, std::shared_ptr<NTPProbe> probe, CorrectedClock& clock,
                       ProbeFactory testProbes)
    : executor_(executor), probe_(std::move(probe)), testProbes_(std::move(testProbes)), clock_(clock) {}

// Tasks still suspended own the flag through their shared pointers, so they can read it after the
// members are gone.
NTPService::~NTPService() {
  *alive_ = false;
  if (loop_) loop_->cancel();
}

bool NTPService::adoptSyncSettings(const SyncSettings& settings) {
  const std::string server = settings.ntpServer.empty() ? std::string(kDefaultServer) : settings.ntpServer;
  // Compared after the default is filled in, so going from an empty name to the default server
  // spelled out is no change.
  const bool changed = server != currentServer_;
  currentServer_ = server;
  syncIntervalSeconds_ = intervalSeconds(settings.ntpIntervalMinutes);
  enabled_ = settings.ntpEnabled;
  if (!enabled_ || syncIntervalSeconds_ <= 0) {
    stopPeriodicSync();
    // The time of the last success and the last error stay, so a status taken while disabled still
    // shows them.
    currentOffsetMs_.reset();
    currentRttMs_.reset();
    clock_.setOffset(std::chrono::nanoseconds(0));
    Log::api().info("NTP sync disabled", {{"reason", !enabled_ ? "ntpEnabled=false" : "interval is zero"}});
    return changed;
  }
  Log::api().info("NTP sync settings applied", {{"server", currentServer_}, {"intervalSeconds", syncIntervalSeconds_}});
  return changed;
}

asio::awaitable<void> NTPService::applySyncSettings(SyncSettings settings) {
  // Must be read before adopting, which drops the loop when the new settings disable
  // synchronisation.
  const bool hadLoop = isPeriodicSyncArmed();
  const bool changed = adoptSyncSettings(settings);
  if (!enabled_ || syncIntervalSeconds_ <= 0) co_return;
  // With the same server the held offset is still good, so only the wait starts again, with the
  // new interval counted from now.
  if (hadLoop && !changed) {
    restartPeriodicSync();
    co_return;
  }
  startPeriodicSync();
}

void NTPService::startPeriodicSync() {
  if (!enabled_ || syncIntervalSeconds_ <= 0) return;
  // This task does not belong to the loop, so stopping the loop does not end it; sync checks
  // enabled_ again for that case.
  spawnDetached(executor_, immediateSync(alive_), "NTP sync");
  restartPeriodicSync();
}

void NTPService::stopPeriodicSync() {
  if (!loop_) return;
  // Resetting the pointer alone would not end the coroutine, which owns the Loop too.
  loop_->cancel();
  loop_.reset();
}

void NTPService::restartPeriodicSync() {
  stopPeriodicSync();
  if (!enabled_ || syncIntervalSeconds_ <= 0) return;
  loop_ = std::make_shared<Loop>(executor_);
  spawnDetached(executor_, periodicLoop(loop_, alive_), "NTP periodic sync");
}

// Coroutines with owning parameters rather than lambdas: g++ 12 destroys a
// spawned lambda's owning captures twice.
asio::awaitable<void> NTPService::immediateSync(std::shared_ptr<bool> alive) {
  if (*alive) co_await sync(Trigger::periodic);
}

asio::awaitable<void> NTPService::periodicLoop(std::shared_ptr<Loop> loop, std::shared_ptr<bool> alive) {
  while (!loop->cancelled && *alive) {
    // Read anew each round, so an interval adopted without a restart counts from the next wait on.
    const auto seconds = syncIntervalSeconds_;
    if (seconds < 1) co_return;
    // The cap keeps a saturated interval from overflowing the timer's expiry time.
    loop->timer.expires_after(std::chrono::seconds(std::min(seconds, kLongestWaitSeconds)));
    // Cancelling completes the wait with this error code instead of an exception; the flags, not
    // the code, decide whether to go on.
    boost::system::error_code interrupted;
    co_await loop->timer.async_wait(asio::redirect_error(asio::use_awaitable, interrupted));
    if (loop->cancelled || !*alive) co_return;
    co_await sync(Trigger::periodic);
  }
}

asio::awaitable<NTPSyncStatus> NTPService::sync(Trigger trigger) {
  const auto server = currentServer_;
  logRequested(server);
  // A stored name that the sync settings would now refuse is kept as the
  // file has it, but never handed to the resolver: each exchange reports it.
  if (!isPlausibleNTPServerName(server)) {
    recordFailure(server, std::string(kUnaskedServerMessage), trigger);
    co_return status();
  }
  // Local copies keep the flag and the probe alive if the service is destroyed during the
  // exchange.
  auto alive = alive_;
  auto probe = probe_;
  const auto result = co_await probe->test(server);
  if (!*alive) co_return NTPSyncStatus{};
  // Sync was switched off while the exchange ran: its result must not bring
  // back the correction that switching off removed.
  if (trigger == Trigger::periodic && !enabled_) co_return status();
  record(server, result, trigger);
  co_return status();
}

NTPSyncStatus NTPService::status() const {
  NTPSyncStatus snapshot;
  snapshot.synced = currentOffsetMs_.has_value();
  snapshot.server = currentServer_;
  snapshot.offsetMs = currentOffsetMs_;
  snapshot.rttMs = currentRttMs_;
  snapshot.lastSync = lastSyncTime_;
  snapshot.error = lastError_;
  snapshot.serverTime = clock_.correctedNowSync();
  return snapshot;
}

std::shared_ptr<NTPProbe> NTPService::newTestProbe() const { return testProbes_ ? testProbes_() : probe_; }

void NTPService::recordFailure(const std::string& server, const std::string& error, Trigger trigger) {
  lastError_ = error;
  // Only periodic failures set the flag, and a success clears it: three periodic failures in a row
  // log a warning and then two debug lines, while a manual failure is a warning each time.
  const bool repeated = trigger == Trigger::periodic && failureReported_;
  failureReported_ = failureReported_ || trigger == Trigger::periodic;
  const LogMetadata metadata{{"server", server}, {"error", error}};
  if (repeated) {
    Log::api().debug("NTP sync failed", metadata);
    return;
  }
  Log::api().warning("NTP sync failed", metadata);
}

void NTPService::record(const std::string& server, const NTPResult& result, Trigger trigger) {
  if (!result.success) {
    recordFailure(server, result.error.value_or("unknown"), trigger);
    return;
  }
  const double offsetMs = result.offsetMs.value_or(0.0);
  // Written as a negated comparison so that a NaN offset, which compares false, is refused as
  // well.
  if (trigger == Trigger::periodic && !(std::abs(offsetMs) <= kLargestPeriodicOffsetMs)) {
    recordFailure(server,
                  "The server's time is more than a day away from the local clock; the local clock is kept. "
                  "Check the server, or synchronise by hand to accept it.",
                  trigger);
    return;
  }
  currentOffsetMs_ = result.offsetMs;
  currentRttMs_ = result.rttMs;
  lastSyncTime_ = std::chrono::system_clock::now();
  lastError_.reset();
  failureReported_ = false;
  // Milliseconds to nanoseconds: 12.5 becomes 12,500,000. The clamp limits the product to 4e18,
  // below the 64-bit maximum of about 9.2e18; the status keeps the unclamped offset.
  clock_.setOffset(std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::clamp(offsetMs, -kLargestHeldOffsetMs, kLargestHeldOffsetMs) * 1e6)));
  Log::api().info("NTP sync successful", {{"server", server},
                                          {"offsetMs", numberText(result.offsetMs)},
                                          {"rttMs", numberText(result.rttMs)}});
}

}  // namespace zx4
