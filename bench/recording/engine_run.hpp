#pragma once
// The recording benchmark's run through the whole engine: N tracks armed on a
// simulated interface whose every input plays a tone, so each gate opens at
// once and the heartbeat starts every recording; the simulated device is
// clocked by the benchmark at the chosen speed for the chosen length of
// audio. Reports whether every track recorded, the overruns and the
// throughput.

#include <filesystem>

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

}  // namespace zx4::bench
