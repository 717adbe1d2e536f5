// Cost of writing one full "levels" message: every client receives one about
// 30 times a second, so this bounds what the levels channel costs per client.

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/status/levels_json.hpp"
#include "engine/status/metering_processor.hpp"

namespace zx4 {
namespace {

constexpr int kChannels = 512;
constexpr int kTracks = 256;
constexpr int kBuses = 256;

// Values that need the longest number forms: seven significant digits.
float level(int i) { return 20.0f * std::log10(0.0001f + static_cast<float>(i % 97) / 97.0f); }

HealthVerdict greenVerdict() {
  HealthVerdict verdict;
  verdict.level = HealthLevel::green;
  verdict.reason = "nominal";
  const HealthSignal ok{HealthLevel::green, "0"};
  verdict.signals = {ok, ok, ok, ok, {HealthLevel::green, "93.8 Hz (0% off)"}, ok, ok};
  verdict.indicators = {{HealthLevel::green, "12.3%"}, {HealthLevel::green, "512"}};
  return verdict;
}

MeteringSnapshot fullSnapshot() {
  MeteringSnapshot s;
  s.samplesProcessed = 123456789;
  s.cpuUsagePercent = 3.4567f;
  s.processCpuPercent = 12.34;
  s.lastCallbackDurationMs = 0.123456;
  s.maxCallbackDurationMs = 1.234567;
  s.callbackCount = 987654;
  s.budgetMs = 10.666666666666666;
  s.actualFramesPerCallback = 512;
  s.requestedBufferSize = 512;
  for (int c = 0; c < kChannels; ++c) {
    // level() adds 0.0001 before the logarithm, so a multiple of 97 gives a finite -80 dB instead
    // of minus infinity. Channel 0 therefore carries -80 dB and level(7), about -22.8 dB; the
    // offsets keep the two values of an entry different.
    s.inputs.push_back({c, level(c), level(c + 7)});
    s.outputs.push_back({c, level(c + 3), level(c + 11)});
  }
  for (int t = 0; t < kTracks; ++t) {
    TrackMetering track;
    track.trackId = static_cast<std::uint16_t>(t + 1);
    track.peakDB = level(t);
    track.rmsDB = level(t + 5);
    track.truePeakDB = level(t + 1);
    // The number and the gate text both come from t % 4, so the tracks cycle evenly through four
    // state values.
    track.trackState = static_cast<std::uint32_t>(t % 4);
    track.gateState = gateStateText(static_cast<std::uint32_t>(t % 4));
    track.recordingDurationSeconds = static_cast<float>(t) * 1.3333f;
    s.tracks.push_back(track);
  }
  for (int b = 0; b < kBuses; ++b) {
    // The two flags go through all four combinations every six buses: bus 0 has both, bus 1
    // neither, bus 2 the first, bus 3 the second.
    s.buses.push_back({static_cast<std::uint16_t>(b), level(b), level(b + 1), level(b + 2),
                       level(b + 3), level(b + 4), b % 2 == 0, b % 3 == 0});
  }
  s.windowed = DiagnosticsSnapshot{{0.42, 1.1, 2.2, 3.3}, {0, 1, 2, 3}, {1, 2, 3, 4}, {}};
  s.health = greenVerdict();
  return s;
}

void BM_SerializeFullLevelsMessage(benchmark::State& state) {
  MeteringSnapshot snapshot = fullSnapshot();
  double now = 1.0;
  MeteringProcessor processor([&] { return now; });
  processor.update(snapshot);  // every track with PPM and peak hold, as sent
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The string is built anew in each iteration, so its allocation is part of the measured time.
    std::string message = JSONSerializer::serialize(snapshot);
    bytes = message.size();
    benchmark::DoNotOptimize(message.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplies the last message's length by the iteration count, which assumes that each message
  // is equally long.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeFullLevelsMessage)->Unit(benchmark::kMicrosecond);

// Times the processor without serialization. One processor and one snapshot serve the whole run,
// so state kept from earlier updates carries over.
void BM_MeteringProcessorFullSnapshot(benchmark::State& state) {
  MeteringSnapshot snapshot = fullSnapshot();
  double now = 1.0;
  // The clock captures now by reference; a copy would freeze the processor's time at 1.0.
  MeteringProcessor processor([&] { return now; });
  for (auto _ : state) {
    // Simulated time moves one message interval (33.3 ms) per update, however fast the loop really
    // runs.
    now += 1.0 / 30.0;
    processor.update(snapshot);
    benchmark::DoNotOptimize(snapshot.tracks.data());
  }
}
BENCHMARK(BM_MeteringProcessorFullSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx4

BENCHMARK_MAIN();
