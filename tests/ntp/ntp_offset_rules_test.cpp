// When the service adopts a measured offset, and how often it reports a
// server that does not answer.

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "devices/log_capture.hpp"
#include "lifecycle/strand_runner.hpp"
#include "ntp/ntp_service.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Trigger = NTPService::Trigger;

// Answers at once with whatever result holds, so a test sets the outcome of the next sync by
// assigning to it. The fixture and the service share the probe, which keeps it reachable from the
// test.
class FixedProbe : public NTPProbe {
 public:
  asio::awaitable<NTPResult> test(std::string) override { co_return result; }
  NTPResult result;
};

class NTPOffsetRulesTest : public testing::Test {
 protected:
  NTPOffsetRulesTest() : probe_(std::make_shared<FixedProbe>()) {
    service_ = std::make_unique<NTPService>(strand_.control(), probe_, clock_);
  }
  ~NTPOffsetRulesTest() override {
    // The service is destroyed on the strand it works on, before the members declared ahead of it
    // go away.
    strand_.call([this] {
      service_.reset();
      return 0;
    });
  }
  // Waits for the sync to end, so the clock and the log can be checked straight afterwards.
  NTPSyncStatus sync(Trigger trigger) { return strand_.run(service_->sync(trigger)); }

  test::StrandRunner strand_;
  CorrectedClock clock_;
  std::shared_ptr<FixedProbe> probe_;
  std::unique_ptr<NTPService> service_;
};

TEST_F(NTPOffsetRulesTest, AnOffsetBeyondADayMovesTheClockOnlyByHand) {
  test::LogCapture logs;
  const double twoDaysMs = 2 * 86'400'000.0;
  probe_->result = {true, twoDaysMs, 3.0, std::nullopt, std::nullopt};
  // Two days is beyond the limit for a periodic sync: the clock stays at 0 and the reason appears
  // both in the status and in the log.
  const auto periodic = sync(Trigger::periodic);
  EXPECT_FALSE(periodic.synced);
  EXPECT_EQ(clock_.offset(), 0ns);
  ASSERT_TRUE(periodic.error.has_value());
  EXPECT_FALSE(logs.value("NTP sync failed", "error").empty());

  // The same result is adopted when the sync is manual: 172,800,000 ms is 48 h.
  const auto manual = sync(Trigger::manual);
  EXPECT_TRUE(manual.synced);
  EXPECT_EQ(manual.offsetMs, twoDaysMs);
  EXPECT_EQ(clock_.offset(), 48h);
}

TEST_F(NTPOffsetRulesTest, AManualSyncCorrectsALocalClockResetDecadesBack) {
  // A local clock reset to 1970 against a server in 2026: the client takes
  // such a time, and the whole offset reaches the clock.
  const double fiftySixYearsMs = 1'767'225'600'000.0;
  probe_->result = {true, fiftySixYearsMs, 3.0, std::nullopt, std::nullopt};
  const auto manual = sync(Trigger::manual);
  EXPECT_TRUE(manual.synced);
  // Exact equality works because a double holds whole milliseconds of this size exactly. Even
  // counted in nanoseconds, the offset is about 1.77e18, within a signed 64-bit range.
  EXPECT_EQ(clock_.offset(), std::chrono::seconds(1'767'225'600));
}

TEST_F(NTPOffsetRulesTest, AnUnreachableServerIsReportedOnceUntilItAnswers) {
  test::LogCapture logs;
  probe_->result = {false, std::nullopt, std::nullopt, "Connection timeout (5s)", std::nullopt};
  sync(Trigger::periodic);
  sync(Trigger::periodic);
  sync(Trigger::periodic);
  const auto warnings = [&logs] {
    int count = 0;
    for (const auto& entry : logs.entries()) {
      // The comparison adds 1 or 0, so only failures logged at warning level are counted.
      count += entry.message == "NTP sync failed" && entry.level == "warning";
    }
    return count;
  };
  EXPECT_EQ(warnings(), 1);
  // A success ends the silence, so the next failure is reported again and the count reaches 2.
  probe_->result = {true, 10.0, 1.0, std::nullopt, std::nullopt};
  sync(Trigger::periodic);
  probe_->result = {false, std::nullopt, std::nullopt, "Connection timeout (5s)", std::nullopt};
  sync(Trigger::periodic);
  EXPECT_EQ(warnings(), 2);
  // The failure after the good sync leaves its 10 ms correction in place.
  EXPECT_EQ(clock_.offset(), 10ms);
}

// Answers only once the test opens its gate, so that settings can change
// while the exchange is under way.
class GatedProbe : public NTPProbe {
 public:
  // An expiry at the largest time point never comes by itself, so the wait ends only when the test
  // cancels the timer.
  explicit GatedProbe(ControlExecutor executor) : gate(executor, std::chrono::steady_clock::time_point::max()) {}
  asio::awaitable<NTPResult> test(std::string) override {
    boost::system::error_code opened;
    // Cancelling completes the wait with an error. redirect_error stores it in opened instead of
    // throwing, so the coroutine goes on to return its result.
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, opened));
    co_return NTPResult{true, 1500.0, 2.0, std::nullopt, std::nullopt};
  }
  asio::steady_timer gate;
};

// The coroutine keeps a reference to the service, which must therefore outlive the detached run.
asio::awaitable<void> periodicSync(NTPService& service) { co_await service.sync(Trigger::periodic); }

TEST(NTPSwitchOff, APeriodicExchangeThatEndsAfterSwitchingOffLeavesNoCorrection) {
  test::StrandRunner strand;
  CorrectedClock clock;
  auto probe = std::make_shared<GatedProbe>(strand.control());
  auto service = std::make_unique<NTPService>(strand.control(), probe, clock);
  // Starting the sync and opening the gate take two separate calls: cancelling a timer wakes only
  // waits that have already begun, so the exchange must reach the gate first.
  strand.call([&] {
    service->adoptSyncSettings({"time.local", 5, true});
    spawnDetached(strand.control(), periodicSync(*service), "gated sync");
    return 0;
  });
  strand.call([&] {
    // The setting is turned off before the gate opens, so the 1500 ms result arrives at a service
    // that must no longer apply it.
    service->adoptSyncSettings({"time.local", 5, false});
    probe->gate.cancel();
    return 0;
  });
  // The exchange resumed before this call ran: the strand runs in order.
  EXPECT_FALSE(strand.call([&] { return service->status().synced; }));
  EXPECT_EQ(clock.offset(), 0ns);
  strand.call([&] {
    service.reset();
    return 0;
  });
}

}  // namespace
}  // namespace zx4
