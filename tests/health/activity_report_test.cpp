/*
 * Checks how a sighting of the input device and a list of track states turn into an
 * ActivityReport, and how ActivityAnnouncer passes reports on. The device cases form a table in
 * which the first matching rule decides the standing and the sentence. The announcer compares a
 * report with the last one it announced, so repeats are dropped; a publish without a callback
 * announces nothing and is not remembered.
 */
#include "engine/status/activity_report.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "engine/status/activity_announcer.hpp"

namespace zx4 {
namespace {

using Standing = ActivityReport::Device::Standing;

// One row of the table. The sighting holds the running device's name, the configured UID and the
// name found for that UID, in that order.
struct StandingCase {
  const char* name;
  ActivityReport::Sighting sighting;
  Standing standing;
  std::string deviceName;
  std::string detail;
};

class DeviceStanding : public testing::TestWithParam<StandingCase> {};

TEST_P(DeviceStanding, FollowsTheFirstRuleThatApplies) {
  const ActivityReport::Device device(GetParam().sighting);
  EXPECT_EQ(device.standing, GetParam().standing);
  EXPECT_EQ(device.name, GetParam().deviceName);
  EXPECT_EQ(device.detail(), GetParam().detail);
}

// An empty running name counts as no running device, and an empty UID as no configuration, so
// neither can produce a sentence with a blank name. A UID without a name falls back to showing the
// UID itself.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceStanding,
    testing::Values(
        StandingCase{"running", {"Interface A", "uid-b", "Interface B"}, Standing::inService,
                     "Interface A",
                     "Input device in service: Interface A. The engine records from this one."},
        StandingCase{"stoppedWanted", {std::nullopt, "uid-b", "Interface B"}, Standing::wanted,
                     "Interface B",
                     "The engine is stopped. Interface B is the input device the next start "
                     "will take."},
        StandingCase{"runningWithoutName", {"", "uid-b", "Interface B"}, Standing::wanted,
                     "Interface B",
                     "The engine is stopped. Interface B is the input device the next start "
                     "will take."},
        StandingCase{"missing", {std::nullopt, "uid-b", std::nullopt}, Standing::missing,
                     "uid-b",
                     "The configured input device is not present on this machine: uid-b. "
                     "Reconnect it, or pick another one in I/O Setup."},
        StandingCase{"emptyUid", {std::nullopt, "", std::nullopt}, Standing::unset, "",
                     "No input device is configured \u2014 pick one in I/O Setup."},
        StandingCase{"unset", {}, Standing::unset, "",
                     "No input device is configured \u2014 pick one in I/O Setup."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityReport, CountsTracksFromTheirRecordingStates) {
  const std::vector<std::uint32_t> states{0, 1, 2};
  const auto tracks = ActivityReport::Tracks::fromStates(states);
  EXPECT_EQ(tracks, (ActivityReport::Tracks{1, 1, 1}));
  EXPECT_EQ(tracks.described(), "1 idle \u00B7 1 armed \u00B7 1 rec");

  // States 2 and 3 both count as recording: two 0s, one 1 and two 3s give 2 idle, 1 armed, 2 rec.
  const std::vector<std::uint32_t> manual{3, 3, 1, 0, 0};
  EXPECT_EQ(ActivityReport::Tracks::fromStates(manual), (ActivityReport::Tracks{2, 1, 2}));
  EXPECT_EQ((ActivityReport::Tracks{0, 2, 1}).described(), "0 idle \u00B7 2 armed \u00B7 1 rec");
}

TEST(ActivityReport, StandingsHaveTheirCaseNamesAsText) {
  EXPECT_EQ(standingText(Standing::inService), "inService");
  EXPECT_EQ(standingText(Standing::wanted), "wanted");
  EXPECT_EQ(standingText(Standing::missing), "missing");
  EXPECT_EQ(standingText(Standing::unset), "unset");
}

// Runs `publish` on an io_context and returns its result.
bool publish(boost::asio::io_context& context, ActivityAnnouncer& announcer,
             const ActivityReport& report) {
  bool announced = false;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> { announced = co_await announcer.publish(report); },
      boost::asio::detached);
  // run() leaves the context stopped once it is out of work, so without restart() the second
  // publish would return before its coroutine ran.
  context.restart();
  context.run();
  return announced;
}

TEST(ActivityAnnouncer, AnnouncesOnlyChangesAndNothingWithoutACallback) {
  boost::asio::io_context context;
  ActivityAnnouncer announcer;
  ActivityReport report{ActivityReport::Device({"Interface A", {}, {}}), {3, 0, 0}};
  EXPECT_FALSE(publish(context, announcer, report));
  EXPECT_FALSE(announcer.announced().has_value());

  std::vector<ActivityReport> sent;
  announcer.setCallback([&](ActivityReport r) -> boost::asio::awaitable<void> {
    sent.push_back(std::move(r));
    co_return;
  });
  // The first beat announces, although the same report was published before the callback was set;
  // the other 29 are repeats.
  for (int beat = 0; beat < 30; ++beat) publish(context, announcer, report);
  ASSERT_EQ(sent.size(), 1u);

  // One track moves from idle to armed, which is enough to make the report differ, once.
  report.tracks = {2, 1, 0};
  EXPECT_TRUE(publish(context, announcer, report));
  EXPECT_FALSE(publish(context, announcer, report));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back(), report);
}

}  // namespace
}  // namespace zx4
