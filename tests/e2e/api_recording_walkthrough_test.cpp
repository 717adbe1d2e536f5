// The operator's walk-through on the simulated interface, over HTTP only:
// tracks that hear its inputs, the recording folder chosen, a manual take
// of the sine on input 1 and a gate-driven take of the burst on input 3,
// each found where the file-name preview said and read back by Python's
// wave module.
//
// The takes last seconds of real time, but what is asserted is the length
// of the recorded files measured against the render clock (the simulated
// interface's processed samples), never how long a request took.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/api_recording_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

constexpr std::uint64_t kRate = 48000;
constexpr std::uint64_t kBuffer = 512;  // the simulated interface's buffer

class APIRecordingWalkthroughTest : public APIRecordingTest {
 protected:
  // Tracks 1-3 hear inputs 1-3 (labels detected, then mapped one to one)
  // and record into ~/Takes.
  void createTracksOnInputs() {
    createTracks(3);
    ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
    const auto chosen = server_.request("PATCH", "/api/recording/settings", R"({"primaryPath":"~/Takes"})");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    folder_ = server_.home() / "Takes";
  }
};

// Digits stand for the date and time of the take, which the preview
// renders at its own instant.
std::string withoutDigits(std::string name) {
  std::replace_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
  return name;
}

TEST_F(APIRecordingWalkthroughTest, AManualTakeOfTheSineLastsFromStartToStop) {
  ASSERT_TRUE(server_.start());
  createTracksOnInputs();

  const std::uint32_t beforeStart = renderedSamples();
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  const std::uint32_t started = renderedSamples();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::uint32_t beforeStop = renderedSamples();
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").body, R"({"status":"stopped","trackId":1})");
  const std::uint32_t stopped = renderedSamples();

  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto preview = server_.request("GET", "/api/recording/filename-preview");
  ASSERT_EQ(preview.status, 200);
  const auto rows = json::parse(preview.body).at("rows");
  ASSERT_EQ(rows.size(), 3u) << preview.body;
  EXPECT_EQ(withoutDigits(files[0].filename().string()), withoutDigits(rows[0].at("filename"))) << preview.body;
  const auto length = readWithPython(files[0]);
  ASSERT_TRUE(length) << files[0];
  EXPECT_EQ(length->rate, kRate);
  // The take began between the two readings around the start and ended
  // between the two around the stop; the ring's last blocks may add a buffer.
  EXPECT_GE(length->frames + kBuffer, framesBetween(started, beforeStop));
  EXPECT_LE(length->frames, framesBetween(beforeStart, stopped) + 2 * kBuffer);
  EXPECT_GE(length->frames, 2 * kRate - 2 * kBuffer);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body)["trackState"], 0);
}

// The burst on input 3 is closed for 3 s, then open for 2 s, over and over.
// The first take may begin inside a burst already under way, so the second
// one is read: it holds the whole burst from the sample where the gate
// opened, and ends with the buffer in which the release (100 ms) completed.
TEST_F(APIRecordingWalkthroughTest, AGateDrivenTakeOfTheBurstHoldsTheWholeBurst) {
  ASSERT_TRUE(server_.start());
  createTracksOnInputs();
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/3?attackTimeMs=0&releaseTimeMs=100&trackState=1").status, 200);
  ASSERT_TRUE(waitUntil([&] { return closedFiles() >= 2; }));
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/3?trackState=0").status, 200);

  const auto files = recordedFiles();
  ASSERT_GE(files.size(), 2u);
  const auto length = readWithPython(files[1]);
  ASSERT_TRUE(length) << files[1];
  EXPECT_EQ(length->rate, kRate);
  EXPECT_GE(length->frames, 2 * kRate - 2 * kBuffer);
  // Generous: the take ends long before the next burst begins 3 s later.
  EXPECT_LT(length->frames, 4 * kRate);
}

}  // namespace
}  // namespace zx4
