// The zx4 binary on PipeWire's JACK, as a Debian desktop runs it: a private
// PipeWire of each test's own with a stand-in interface (a test tone on
// physical capture ports), zx4 on PipeWire's libjack. The device is listed
// and a take holds the tone; a PipeWire that stops while tracks record is a
// loss, by either signal, and the way back arms them again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "api_jack_support.hpp"
#include "support/pipewire_server.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

constexpr const char* kDeviceUID = "jack:default";

// The frequency of a sine from the crossings of zero of its samples.
double crossingFrequency(const std::vector<double>& samples, double rate) {
  std::size_t crossings = 0;
  for (std::size_t n = 1; n < samples.size(); ++n) crossings += (samples[n - 1] < 0.0) != (samples[n] < 0.0);
  return static_cast<double>(crossings) / 2.0 / (static_cast<double>(samples.size()) / rate);
}

// The samples where a sine of that frequency does not go on as a sine (each
// sample is 2cos(w) times the one before, less the one before that): a
// break counts a sample or two, a cycle at another rate every one of its
// samples.
std::size_t samplesOffSine(const std::vector<double>& samples, double frequency, double rate) {
  const double twiceCos = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  std::size_t off = 0;
  for (std::size_t n = 1; n + 1 < samples.size(); ++n) {
    off += std::abs(samples[n + 1] + samples[n - 1] - twiceCos * samples[n]) > 1e-4;
  }
  return off;
}

class APIPipeWireTest : public APIJackTest {
 protected:
  // zx4 on PipeWire's JACK, starting at boot on its device, under the
  // supervising script.
  void startOnPipeWire(const test::PipeWireServer& pipeWire, std::uint32_t bufferSize = 1024) {
    ASSERT_TRUE(pipeWire.ready()) << pipeWire.log();
    writeAudioConfig({kDeviceUID, kDeviceUID}, 48000, bufferSize);
    startNamed(pipeWire.clientEnvironment(), {ZX4_SUPERVISE_SCRIPT});
  }
  std::optional<json> pipeWireDevice() {
    const auto answer = server_.request("GET", "/api/devices");
    if (answer.status != 200) return std::nullopt;
    for (const auto& device : json::parse(answer.body)) {
      if (device["uid"] == kDeviceUID) return device;
    }
    return std::nullopt;
  }
  // Tracks 1 to `count` record the stand-in's channels until their files
  // grew.
  void recordTracks(int count) {
    tracksOnInputs(count);
    for (int track = 1; track <= count; ++track) {
      ASSERT_EQ(server_.request("PATCH", "/api/tracks/" + std::to_string(track) + "?trackState=3").status, 200);
    }
    ASSERT_TRUE(waitUntil([&] {
      const auto files = recordedFiles();
      return files.size() == static_cast<std::size_t>(count) &&
             std::all_of(files.begin(), files.end(),
                         [](const auto& file) { return std::filesystem::file_size(file) > 100000; });
    })) << server_.debugLog();
  }
  // Every take closed whole, at the rate its header says.
  void expectTakesWhole(std::size_t count) {
    ASSERT_TRUE(waitUntil([&] { return closedFiles() == count; })) << server_.debugLog();
    for (const auto& file : recordedFiles()) {
      EXPECT_TRUE(readWav(file).sizesMatch) << file;
      const auto length = readWithPython(file);
      ASSERT_TRUE(length) << file;
      EXPECT_GT(length->frames, 0u) << file;
      EXPECT_EQ(length->rate, 48000u) << file;
    }
  }
};

TEST_F(APIPipeWireTest, TheServerIsListedAndATakeHoldsTheStandInsTone) {
  test::PipeWireServer pipeWire;
  startOnPipeWire(pipeWire);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  const auto device = pipeWireDevice();
  ASSERT_TRUE(device) << server_.request("GET", "/api/devices").body;
  EXPECT_EQ((*device)["inputChannels"], test::PipeWireServer::kToneChannels) << device->dump();
  EXPECT_EQ((*device)["name"], "PipeWire's JACK (default)");
  EXPECT_EQ((*device)["manufacturer"], "PipeWire");

  recordTracks(1);
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").status, 200);
  ASSERT_TRUE(waitUntil([&] { return closedFiles() == 1; }));

  const WAV take = readWav(recordedFiles().front());
  EXPECT_TRUE(take.sizesMatch);
  const auto first = std::find_if(take.samples.begin(), take.samples.end(), [](double s) { return std::abs(s) > 0.01; });
  ASSERT_NE(first, take.samples.end());
  const std::vector<double> tone(first, take.samples.end());
  ASSERT_GT(tone.size(), 4800u);
  EXPECT_NEAR(crossingFrequency(tone, 48000), test::PipeWireServer::kToneHz, 5.0);
  EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), 1.0, 0.02);
}

// PipeWire's graph forced to 44.1 kHz while a track records at 48 kHz: the
// engine stops at once, telling both rates and the way back, and the take,
// closed whole, holds the tone at the run's rate only, none of the audio at
// the server's new rate; set to 44.1 kHz and restarted, the track records at
// that rate.
TEST_F(APIPipeWireTest, ARateChangeOfTheServerEndsTheTakesAtTheChange) {
  test::PipeWireServer pipeWire;
  startOnPipeWire(pipeWire);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  recordTracks(1);

  ASSERT_TRUE(pipeWire.forceRate(44100));
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  EXPECT_EQ(engine()["stopDetail"],
            "PipeWire's JACK server \"default\" changed its sample rate from 48000 Hz to 44100 Hz: the takes under "
            "way ended at the change. To record at 44100 Hz, set ZX4's sample rate to it (PUT /api/engine/config) "
            "and restart ZX4 (POST /api/engine/restart); or set the server back to 48000 Hz and restart ZX4. The "
            "tracks that were armed or recording are armed again.");
  const auto track = json::parse(server_.request("GET", "/api/tracks/1").body);
  EXPECT_EQ(track["trackState"], 1) << track.dump();
  EXPECT_EQ(track["recordingError"], "The audio server changed its sample rate") << track.dump();
  expectTakesWhole(1);
  const WAV take = readWav(recordedFiles().front());
  const auto first = std::find_if(take.samples.begin(), take.samples.end(), [](double s) { return std::abs(s) > 0.01; });
  const std::vector<double> tone(first, take.samples.end());
  ASSERT_GT(tone.size(), 4800u);
  EXPECT_LT(samplesOffSine(tone, test::PipeWireServer::kToneHz, 48000), 100u);

  // The way back at the server's new rate records at it: the armed track's
  // gate opens on the tone.
  const auto before = recordedFiles();
  const std::string device = std::to_string(deviceId(kDeviceUID));
  ASSERT_EQ(server_.request("PUT", "/api/engine/config?inputDeviceId=" + device + "&outputDeviceId=" + device +
                                       "&sampleRate=44100&bufferSize=1024")
                .status,
            200);
  restartUntilRearmed();
  std::filesystem::path next;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& file : recordedFiles()) {
      if (std::find(before.begin(), before.end(), file) == before.end()) next = file;
    }
    return !next.empty() && std::filesystem::file_size(next) > 100000;
  })) << server_.debugLog();
  ASSERT_EQ(server_.request("POST", "/api/recording/stop-all").status, 200);
  ASSERT_TRUE(waitUntil([&] { return readWav(next).sizesMatch; })) << server_.debugLog();
  const auto length = readWithPython(next);
  ASSERT_TRUE(length) << next;
  EXPECT_EQ(length->rate, 44100u) << next;
}

// PipeWire's graph runs at the size ZX4's client asks as it opens, which is
// not PipeWire's own (1024 frames); a size an operator forces later is
// shown and said once the cycles run at it, and ZX4's again once the force
// ends. What runs is told by the budget of the latest cycle. A take under
// way goes on through the changes: the cycles, eight times as many a second
// once the size shrinks back, are never judged too few.
TEST_F(APIPipeWireTest, TheBufferSizeShownIsTheOneTheGraphRuns) {
  test::PipeWireServer pipeWire;
  startOnPipeWire(pipeWire, 256);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  const auto runsAndShows = [&](std::uint32_t frames) {
    const auto budget = json::parse(server_.request("GET", "/api/engine/diagnostics").body)["callback"]["budgetMs"];
    const auto shown = engine()["bufferSize"];
    return std::abs(budget.get<double>() - frames * 1000.0 / 48000) < 0.01 && shown == frames;
  };
  EXPECT_TRUE(waitUntil([&] { return runsAndShows(256); })) << server_.debugLog();
  EXPECT_EQ(server_.debugLog().find("Could not set buffer size"), std::string::npos);
  EXPECT_EQ(server_.debugLog().find("Buffer size differs from requested"), std::string::npos);
  recordTracks(1);
  // PipeWire's driver here leaves its position, the frame time, standing:
  // that is no lost sample.
  EXPECT_EQ(json::parse(server_.request("GET", "/api/engine/diagnostics").body)["xruns"]["sampleTimeGaps"], 0);
  // PipeWire 0.3.65 may stop running a graph whose size changes while its
  // test-tone node (the stand-in) is linked to a client: the stand-in's
  // fault, not a sound card's. The take goes on, on silence.
  for (const char* channel : {"1", "2"}) {
    ASSERT_TRUE(pipeWire.disconnect(std::string("stand-in:capture_") + channel, std::string("zx4:in_") + channel));
  }

  // Each size runs for more than a span of the run watch (3 s).
  const auto cycles = [&] {
    return json::parse(server_.request("GET", "/api/engine/diagnostics").body)["callback"]["count"].get<std::uint64_t>();
  };
  const auto runFor = [&](double seconds, std::uint32_t frames) {
    const std::uint64_t from = cycles();
    return waitUntil([&] { return cycles() >= from + static_cast<std::uint64_t>(seconds * 48000 / frames); });
  };
  ASSERT_TRUE(pipeWire.forceQuantum(2048));
  EXPECT_TRUE(waitUntil([&] { return runsAndShows(2048); })) << server_.debugLog();
  EXPECT_NE(server_.debugLog().find("The audio server runs another buffer size"), std::string::npos);
  ASSERT_TRUE(runFor(3.5, 2048)) << server_.debugLog();
  ASSERT_TRUE(pipeWire.forceQuantum(0));
  EXPECT_TRUE(waitUntil([&] { return runsAndShows(256); })) << server_.debugLog();
  ASSERT_TRUE(runFor(3.5, 256)) << server_.debugLog();
  EXPECT_EQ(server_.debugLog().find("ran too few cycles"), std::string::npos) << server_.debugLog();
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body)["trackState"], 3);
}

// PipeWire stopped in order or killed while two tracks record: the engine
// stops as on a lost device, the stop names the server, the takes close
// whole, and once PipeWire is back the restart arms the tracks again.
class APIPipeWireStopTest : public APIPipeWireTest, public ::testing::WithParamInterface<bool> {};

TEST_P(APIPipeWireStopTest, APipeWireThatStopsWhileTracksRecordIsALoss) {
  const bool killed = GetParam();
  test::PipeWireServer pipeWire;
  startOnPipeWire(pipeWire);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  recordTracks(2);

  killed ? pipeWire.kill() : pipeWire.stop();
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  EXPECT_EQ(engine()["stopDetail"],
            "PipeWire's JACK server \"default\" stopped: restart ZX4 (POST /api/engine/restart) and the engine "
            "starts on it once it runs again; the tracks that were armed or recording are armed again.");
  expectTakesWhole(2);
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    EXPECT_EQ(json::parse(server_.request("GET", track).body)["trackState"], 1) << track;
  }

  ASSERT_TRUE(pipeWire.restart()) << pipeWire.log();
  ASSERT_TRUE(waitUntil([&] { return pipeWireDevice().has_value(); })) << server_.debugLog();
  restartUntilRearmed();
  // Armed, the stand-in's tone opens their gates at once.
  for (const char* track : {"/api/tracks/1", "/api/tracks/2"}) {
    const int state = json::parse(server_.request("GET", track).body)["trackState"];
    EXPECT_TRUE(state == 1 || state == 2) << track << " " << state;
  }
}

// PipeWire stopped by SIGSTOP while a track records: its socket still takes
// connections, but it runs no cycle. Within the run watch's span the take
// closes whole and the engine stops as on a lost server, saying so, rather
// than opening its client again and again on a server that answers nothing.
TEST_F(APIPipeWireTest, AFrozenPipeWireIsALoss) {
  test::PipeWireServer pipeWire;
  startOnPipeWire(pipeWire);
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  recordTracks(1);

  pipeWire.freeze();
  const std::shared_ptr<void> resume(nullptr, [&pipeWire](void*) { pipeWire.resume(); });
  ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
  EXPECT_EQ(engine()["stopDetail"],
            "PipeWire's JACK server \"default\" stopped running its cycles: restart ZX4 (POST /api/engine/restart) "
            "and the engine starts on it once it runs again; the tracks that were armed or recording are armed "
            "again.");
  EXPECT_EQ(server_.debugLog().find("opening it again"), std::string::npos);
  expectTakesWhole(1);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body)["trackState"], 1);
  // The client's close waits for the server to go on; what is said of it
  // does not ask for a restart of ZX4 that would not help.
  ASSERT_TRUE(waitUntil([&] { return server_.debugLog().find("to close its client") != std::string::npos; }))
      << server_.debugLog();
  EXPECT_NE(server_.debugLog().find("which is stopped by a signal"), std::string::npos) << server_.debugLog();
}

INSTANTIATE_TEST_SUITE_P(Signals, APIPipeWireStopTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Killed" : "Terminated"; });

}  // namespace
}  // namespace zx4
