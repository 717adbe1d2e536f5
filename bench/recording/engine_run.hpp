#pragma once
// The recording benchmark's run through the whole engine: N tracks armed on a
// simulated interface whose every input plays a tone, so each gate opens at
// once and the heartbeat starts every recording; the simulated device is
// clocked by the benchmark at the chosen speed for the chosen length of
// audio. Reports whether every track recorded, the overruns and the
// throughput.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/audio_engine.hpp"
#include "platform/audio_hardware.hpp"
#include "settings/audio_file_format.hpp"

namespace zx4::bench {

struct EngineRunOptions {
  int tracks = 16;
  BitDepth bits = BitDepth::int24;
  bool secondary = false;
  double seconds = 30.0;  // of simulated audio
  double speed = 1.0;     // 1: the device's own cadence
  std::filesystem::path work;  // an empty folder of its own; HOME while it runs
};

// 0 when the run completed (whatever it measured), 1 when it could not run.
int runThroughEngine(const EngineRunOptions& options);

// The simulated interface the engine benchmarks run on (device id
// kBenchDevice, 48 kHz, 512-frame buffers): 64 inputs, input `channel`
// playing `signal(channel)`.
inline constexpr std::uint32_t kBenchDevice = 10;
inline constexpr std::uint32_t kBenchInputs = 64;
platform::DeviceSetSpec benchInterface(const std::function<platform::SignalSpec(std::uint32_t)>& signal);
// The engine's stores, kept in `state`.
AudioEngine::Stores storesIn(const std::filesystem::path& state, Runtime& runtime);
// Applies `settings`, makes `tracks` tracks on the interface's inputs (each
// asking for a copy when `secondary`), starts the engine on the interface
// and arms every track.
boost::asio::awaitable<void> prepareArmedTracks(AudioEngine& engine, const AudioEngine::Stores& stores, int tracks,
                                                bool secondary, RecordingSettings settings);

}  // namespace zx4::bench
