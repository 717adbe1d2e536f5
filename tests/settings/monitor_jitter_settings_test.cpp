/*
 * Checks which monitor jitter profiles are accepted and what happens to the rest. Reading a stored
 * profile is forgiving: an unusable one is replaced as a whole by the default and described in a
 * single warning. Direct validation is strict and throws the first error it meets. Both apply the
 * same bounds, 16 to 500 ms with max above target.
 */
#include "settings/monitor_jitter_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/store_test_support.hpp"

namespace zx4 {
namespace {

constexpr char kFallback[] = "Settings file has an unusable monitor jitter profile, using default";
constexpr char kUsed[] = "target 50 ms, max 150 ms";

TEST(MonitorJitterSettings, TheSmallestDepthIsOneChunkAtTheSlowestRate) {
  // One chunk of 512 frames at 32000 Hz lasts 512 / 32000 s, which is 16 ms.
  EXPECT_EQ(MonitorJitterLimits::minDepthMs, 16);
}

TEST(MonitorJitterSettings, StoredProfilesAreReadOrReplacedByTheDefault) {
  const std::string chunk =
      "targetMs must hold at least one broadcast chunk \u2014 16 ms (512 frames at 32000 Hz), got 10: "
      "the buffer would starve between every chunk";
  struct Case {
    const char* stored;
    // An empty initializer stands for the default profile of 50 and 150 ms. No part of a bad
    // profile is kept: a stored target of 60 with max 501 gives 50 and 150, not 60 and 150.
    MonitorJitterSettings expected;
    const char* found;  // none: no warning
    std::string reason;
  };
  // In the row with 10 and 600 both values are out of bounds, but only the target is reported. Key
  // presence and integer type are checked before bounds, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"targetMs": 16, "maxMs": 500})", {16, 500}, nullptr, ""},
      {R"({"targetMs": 60, "maxMs": 90, "extra": true})", {60, 90}, nullptr, ""},
      {R"({"targetMs": 150, "maxMs": 150})", {}, "target 150 ms, max 150 ms",
       "maxMs must be greater than targetMs (got targetMs 150, maxMs 150)"},
      {R"({"targetMs": 10, "maxMs": 600})", {}, "target 10 ms, max 600 ms", chunk},
      {R"({"targetMs": 60, "maxMs": 501})", {}, "target 60 ms, max 501 ms",
       "maxMs must not exceed 500 ms (got 501): beyond that the worklet ring drops before the clamp ever fires"},
      {R"({"targetMs": 50})", {}, "targetMs 50, maxMs missing", "both targetMs and maxMs are required integers"},
      {R"({"targetMs": "50", "maxMs": 150})", {}, "targetMs not an integer, maxMs 150",
       "both targetMs and maxMs are required integers"},
      {R"({"targetMs": null, "maxMs": null})", {}, "targetMs not an integer, maxMs not an integer",
       "both targetMs and maxMs are required integers"},
      {R"([50, 150])", {}, "not a JSON object", "the profile must be an object carrying targetMs and maxMs"},
      {R"("50")", {}, "not a JSON object", "the profile must be an object carrying targetMs and maxMs"},
      {R"(50)", {}, "not a JSON object", "the profile must be an object carrying targetMs and maxMs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    test::LogCapture log;
    // Decoding must return normally for every row, even for JSON that is not an object; problems
    // show only in the log.
    EXPECT_EQ(decodeMonitorJitterSettings(nlohmann::json::parse(c.stored)), c.expected);
    const auto warnings = log.find("warning", "");
    if (c.found == nullptr) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, kFallback);
    EXPECT_EQ(warnings[0].metadata, (LogEntryMetadata{{"found", c.found}, {"used", kUsed}, {"reason", c.reason}}));
  }
}

TEST(MonitorJitterSettings, ValidationChecksInOrder) {
  using Error = MonitorJitterSettings::ValidationError;
  struct Case {
    std::int64_t target;
    std::int64_t max;
    std::optional<Error> expected;
  };
  // The target is checked against both bounds first, then max, then their order. So 501 with 10
  // blames the target although max is also too small, and 20 with 15 reports max as below one
  // chunk rather than as below the target. Equal values fail too.
  const Case cases[] = {
      {16, 500, std::nullopt},
      {15, 10, Error::depthBelowOneChunk("targetMs", 15)},
      {501, 10, Error::depthBeyondWorkletRing("targetMs", 501)},
      {20, 15, Error::depthBelowOneChunk("maxMs", 15)},
      {20, 501, Error::depthBeyondWorkletRing("maxMs", 501)},
      {100, 100, Error::ceilingNotAboveTarget(100, 100)},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(MonitorJitterSettings::validated(c.target, c.max), (MonitorJitterSettings{c.target, c.max}));
      // Reached only when validation did not throw, so a row that expected an error fails here.
      EXPECT_FALSE(c.expected);
    } catch (const Error& error) {
      // Has to stop the test when no error was expected, because the next line dereferences the
      // optional.
      ASSERT_TRUE(c.expected) << error.what();
      EXPECT_EQ(error, *c.expected);
    }
  }
}

}  // namespace
}  // namespace zx4
