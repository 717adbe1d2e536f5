// The corrected clock's service as the boot and the shutdown use it.

#include "ntp/ntp_service.hpp"

#include <gtest/gtest.h>

#include "devices/log_capture.hpp"
#include "lifecycle/strand_runner.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

// Answers with a fixed result and counts the exchanges; sends nothing.
class ScriptedProbe : public NTPProbe {
 public:
  explicit ScriptedProbe(NTPResult result) : result_(std::move(result)) {}
  asio::awaitable<NTPResult> test(std::string server) override {
    servers.push_back(std::move(server));
    co_return result_;
  }
  // One entry for each exchange, in order; an empty list proves that no server was asked.
  std::vector<std::string> servers;

 private:
  NTPResult result_;
};

class NTPServiceTest : public testing::Test {
 protected:
  // Has to run before a test uses service_, which is null until then. The probe is shared with the
  // service, so the test can still read which servers were asked.
  void make(NTPResult result) {
    probe_ = std::make_shared<ScriptedProbe>(std::move(result));
    service_ = std::make_unique<NTPService>(strand_.control(), probe_, clock_);
  }
  template <typename Work>
  auto onStrand(Work work) {
    return strand_.call(work);
  }
  // Destroys the service on its own strand, so this cannot overlap work running there, and does so
  // while the clock and the strand still exist.
  ~NTPServiceTest() override {
    onStrand([this] {
      service_.reset();
      return 0;
    });
  }

  test::StrandRunner strand_;
  CorrectedClock clock_;
  std::shared_ptr<ScriptedProbe> probe_;
  std::unique_ptr<NTPService> service_;
};

TEST_F(NTPServiceTest, AdoptionAloneQueriesNothing) {
  make({true, 1500.0, 20.0, std::nullopt, std::nullopt});
  EXPECT_FALSE(onStrand([this] { return service_->adoptSyncSettings({"", 5, true}); }));
  EXPECT_EQ(service_->currentServer(), NTPService::kDefaultServer);
  // Five minutes become 5 * 60 = 300 seconds.
  EXPECT_EQ(service_->syncIntervalSeconds(), 300);
  EXPECT_FALSE(service_->isPeriodicSyncArmed());
  EXPECT_TRUE(probe_->servers.empty());
}

// The scripted offset is in milliseconds: 1500.0 has to reach the clock as 1'500'000'000
// nanoseconds. The list holds exactly one server, as the next exchange would be due only 300
// seconds later.
TEST_F(NTPServiceTest, StartSyncsOnceAtOnceAndArmsTheLoop) {
  make({true, 1500.0, 20.0, std::nullopt, std::nullopt});
  onStrand([this] {
    service_->adoptSyncSettings({"time.local", 5, true});
    service_->startPeriodicSync();
    return 0;
  });
  EXPECT_TRUE(service_->isPeriodicSyncArmed());
  onStrand([] { return 0; });  // the immediate exchange has run
  EXPECT_EQ(probe_->servers, std::vector<std::string>{"time.local"});
  EXPECT_EQ(clock_.offset(), std::chrono::nanoseconds(1'500'000'000));
  onStrand([this] {
    service_->stopPeriodicSync();
    return 0;
  });
  EXPECT_FALSE(service_->isPeriodicSyncArmed());
}

TEST_F(NTPServiceTest, DisabledOrZeroMinutesArmsNothingAndClearsTheCorrection) {
  test::LogCapture logs;
  make({true, 1500.0, 20.0, std::nullopt, std::nullopt});
  // Starts from a correction that is not zero, so the zero below shows that it was cleared and not
  // merely never set.
  clock_.setOffset(5s);
  onStrand([this] {
    service_->adoptSyncSettings({"time.local", 0, true});
    service_->startPeriodicSync();
    return 0;
  });
  EXPECT_FALSE(service_->isPeriodicSyncArmed());
  EXPECT_EQ(clock_.offset(), 0ns);
  EXPECT_EQ(logs.value("NTP sync disabled", "reason"), "interval is zero");
  // The interval is valid this time, so the switch alone is the reason logged, and adoption logs
  // it without a start.
  onStrand([this] { return service_->adoptSyncSettings({"time.local", 5, false}); });
  EXPECT_EQ(logs.entries().back().metadata.front().second, "ntpEnabled=false");
}

TEST_F(NTPServiceTest, AFailedExchangeKeepsTheLastCorrection) {
  test::LogCapture logs;
  make({false, std::nullopt, std::nullopt, "no answer", std::nullopt});
  // Unlike switching the sync off, a failure must not fall back to the local clock: the two
  // seconds set here have to survive.
  clock_.setOffset(2s);
  strand_.run(service_->sync());
  EXPECT_EQ(clock_.offset(), 2s);
  EXPECT_EQ(service_->lastError(), "no answer");
  EXPECT_EQ(logs.value("NTP sync failed", "error"), "no answer");
}

// The probe would answer with success and move the clock by 1.5 seconds, so the empty server list
// and the zero offset show that each name is turned away before the exchange. The status still
// carries the name as it was set, so the operator can see what to correct.
TEST_F(NTPServiceTest, AServerNameThatIsNoHostIsKeptButNeverAsked) {
  make({true, 1500.0, 20.0, std::nullopt, std::nullopt});
  for (const std::string name : {"not a host\a", "-n", "a\"b"}) {
    onStrand([this, name] { return service_->adoptSyncSettings({name, 5, true}); });
    const auto status = strand_.run(service_->sync());
    EXPECT_EQ(status.server, name);
    EXPECT_FALSE(status.synced) << name;
    EXPECT_EQ(status.error,
              "The NTP server in the sync settings is not a host name or an IP address, so it is not asked; "
              "the local clock is kept. Choose another server in the sync settings.");
  }
  EXPECT_TRUE(probe_->servers.empty());
  EXPECT_EQ(clock_.offset(), 0ns);
}

// The answer is an ordinary failed result with an error text, the same shape the service handles
// when a server does not reply.
TEST(OfflineNTPProbe, AnswersWithoutAsking) {
  test::StrandRunner strand;
  OfflineNTPProbe probe;
  const auto result = strand.run(probe.test("pool.ntp.org"));
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.error.has_value());
}

}  // namespace
}  // namespace zx4
