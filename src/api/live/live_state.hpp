#pragma once
// Everything the full-state message and the engine-configuration object are
// written from, gathered at one moment: the engine status with its reports,
// plus the naming reports, the clock advisory and the settings.

#include <cstdint>

#include "devices/clock_advisory.hpp"
#include "engine/status/engine_status.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/track_naming_report.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

struct LiveState {
  EngineStatus status;
  FileCollisionReport fileCollisions;
  TrackNamingReport trackNaming;
  ClockAdvisory clockAdvisory;
  RecordingSettings recording;
  MeteringSettings metering;
  SyncSettings sync;
  std::int64_t jitterTargetMs = 0;
  std::int64_t jitterMaxMs = 0;
};

}  // namespace zx4
