/*
 * Checks the advice given about the clocks of an input and output pair, from the decision to its
 * delivery. ClockAdvisory::evaluate() turns two topologies into flags and texts, and the first
 * tests fix both, including the extra paragraph for a built-in output. The JSON tests then fix the
 * serialized form byte by byte. The last test drives ClockAdvisoryAnnouncer on an io_context and
 * shows that it passes an advisory on only when it differs from the one before.
 */
#include "devices/clock_advisory.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "devices/clock_advisory_announcer.hpp"
#include "devices/device_json.hpp"

namespace zx4 {
namespace {

// The UID is derived from the id, so calls with the same id describe the same device and different
// ids never clash on a UID.
DeviceTopology device(std::uint32_t id, std::optional<std::string> name, std::uint32_t clock,
                      bool builtIn = false) {
  DeviceTopology topology;
  topology.deviceID = id;
  topology.name = std::move(name);
  topology.uid = "uid-" + std::to_string(id);
  topology.clockDomain = clock;
  topology.isBuiltIn = builtIn;
  return topology;
}

// Holds the names Interface and Speakers, so it fits only tests that use exactly those two. A
// built-in output keeps this text and appends to it.
const std::string kCrossMessage =
    "\"Interface\" (input) and \"Speakers\" (output) are not locked to a common clock, so the "
    "aggregate has to compensate the drift between them. The input stays the master clock \u2014 "
    "recorded audio is never resampled \u2014 and only the monitoring output goes through the HAL "
    "resampler.";

TEST(ClockAdvisory, SingleClockWhenNoNewAggregateOfTwoClocksIsBuilt) {
  const ClockAdvisory single = ClockAdvisory::singleClock();
  EXPECT_FALSE(single.crossClock);
  EXPECT_EQ(single.badge, "Single clock");
  EXPECT_EQ(single.message, "");
  EXPECT_EQ(single.reminder,
            "One clock governs capture and monitoring, so nothing is resampled and no drift has to "
            "be compensated.");
  // An aggregate with no listed sub-devices cannot contain device 1, so no plan exists for this
  // pair. evaluate() must still return an advisory here instead of passing on a refusal.
  DeviceTopology aggregate = device(9, "Agg", 0);
  aggregate.isAggregate = true;
  EXPECT_EQ(ClockAdvisory::evaluate(device(1, "A", 3), device(1, "A", 3)), single);
  EXPECT_EQ(ClockAdvisory::evaluate(device(1, "A", 3), device(2, "B", 3)), single);  // one clock
  EXPECT_EQ(ClockAdvisory::evaluate(device(1, "A", 3), aggregate), single);          // refused
}

TEST(ClockAdvisory, TwoIndependentClocks) {
  // Domains 3 and 4 are both known and differ, which makes the pair cross-clock. The output is not
  // built in, so the second flag stays false.
  const auto advisory = ClockAdvisory::evaluate(device(1, "Interface", 3), device(2, "Speakers", 4));
  EXPECT_TRUE(advisory.crossClock);
  EXPECT_FALSE(advisory.sharedSystemOutput);
  EXPECT_EQ(advisory.badge, "Two independent clocks");
  EXPECT_EQ(advisory.message, kCrossMessage);
  EXPECT_EQ(advisory.reminder,
            "Only the monitoring output \"Speakers\" is drift-compensated \u2014 the input "
            "\"Interface\" is the master clock and is never resampled.");
}

TEST(ClockAdvisory, BuiltInOutputAddsTheSharedOutputParagraph) {
  const auto advisory =
      ClockAdvisory::evaluate(device(1, "Interface", 3), device(2, "Speakers", 0, true));
  EXPECT_TRUE(advisory.sharedSystemOutput);
  EXPECT_EQ(advisory.message,
            kCrossMessage +
                "\n\n\"Speakers\" is the built-in output of this computer, which is shared with the system: "
                "notifications, alerts and any other running app play through it too. That is a "
                "far more likely cause of clicks than clock drift \u2014 rule it out first.");
}

TEST(ClockAdvisory, NamelessDevicesAreNamedByTheirId) {
  const auto advisory = ClockAdvisory::evaluate(device(12, std::nullopt, 1), device(2, "Out", 2));
  // rfind() with start position 0 can match only at the beginning, so this is a prefix test that
  // does not search the rest of the message.
  EXPECT_EQ(advisory.message.rfind("\"device 12\" (input) and \"Out\" (output)", 0), 0u);
  EXPECT_NE(advisory.reminder.find("the input \"device 12\" is the master clock"), std::string::npos);
}

TEST(ClockAdvisory, JSONIsCompact) {
  EXPECT_EQ(JSONSerializer::serializeClockAdvisory(ClockAdvisory::singleClock()),
            "{\"crossClock\":false,\"sharedSystemOutput\":false,\"badge\":\"Single clock\","
            "\"message\":\"\",\"reminder\":\"One clock governs capture and monitoring, so nothing "
            "is resampled and no drift has to be compensated.\"}");
  // Uses the longest message because it holds quotes, a paragraph break and dashes: quotes and
  // line breaks come out escaped, while the dashes stay as plain UTF-8.
  const auto cross =
      ClockAdvisory::evaluate(device(1, "Interface", 3), device(2, "Speakers", 0, true));
  EXPECT_EQ(JSONSerializer::serializeClockAdvisory(cross),
            "{\"crossClock\":true,\"sharedSystemOutput\":true,\"badge\":\"Two independent clocks\","
            "\"message\":\"\\\"Interface\\\" (input) and \\\"Speakers\\\" (output) are not locked to a "
            "common clock, so the aggregate has to compensate the drift between them. The input stays "
            "the master clock \u2014 recorded audio is never resampled \u2014 and only the monitoring "
            "output goes through the HAL resampler.\\n\\n\\\"Speakers\\\" is the built-in output of this computer, "
            "which is shared with the system: notifications, alerts and any other running app play "
            "through it too. That is a far more likely cause of clicks than clock drift \u2014 rule it "
            "out first.\",\"reminder\":\"Only the monitoring output \\\"Speakers\\\" is "
            "drift-compensated \u2014 the input \\\"Interface\\\" is the master clock and is never "
            "resampled.\"}");
  // The fields are filled in declaration order, which is also the order of the JSON keys. The
  // texts cover the three escapes: a quote, a line break and a backslash.
  ClockAdvisory custom{true, true, "B\"", "line\nbreak\\", "r"};
  EXPECT_EQ(JSONSerializer::serializeClockAdvisory(custom),
            "{\"crossClock\":true,\"sharedSystemOutput\":true,\"badge\":\"B\\\"\","
            "\"message\":\"line\\nbreak\\\\\",\"reminder\":\"r\"}");
}

TEST(ClockAdvisoryAnnouncer, AnnouncesOnlyWhatChanged) {
  boost::asio::io_context context;
  ClockAdvisoryAnnouncer announcer;
  std::vector<ClockAdvisory> heard;
  std::vector<bool> results;
  const auto cross = ClockAdvisory::evaluate(device(1, "In", 1), device(2, "Out", 2));
  // Runs one announcement to its end. The advisory parameter lives until context.run() returns, so
  // it outlasts the coroutine. run() leaves the context stopped once the work is done, and without
  // restart() the next call would return at once and add no result.
  auto run = [&](ClockAdvisory advisory) {
    boost::asio::co_spawn(context, announcer.announce(advisory),
                          [&](std::exception_ptr, bool announced) { results.push_back(announced); });
    context.run();
    context.restart();
  };
  run(ClockAdvisory::singleClock());  // equal to the initial one
  // Set after the first run, which therefore has no listener. The co_return is what makes this
  // lambda a coroutine, though it never suspends.
  announcer.setCallback([&](ClockAdvisory advisory) -> boost::asio::awaitable<void> {
    heard.push_back(advisory);
    co_return;
  });
  run(cross);
  run(cross);
  run(ClockAdvisory::singleClock());
  // Traced through the four runs: single equals the initial state, cross is new, cross again is a
  // repeat, and single differs from cross. The two true results match the two advisories heard.
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(heard, (std::vector<ClockAdvisory>{cross, ClockAdvisory::singleClock()}));
  EXPECT_EQ(announcer.announced(), ClockAdvisory::singleClock());
}

}  // namespace
}  // namespace zx4
