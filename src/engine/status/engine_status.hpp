#pragma once
// The engine status: the metering snapshot plus the engine's configuration,
// flags and the operator reports gathered from other subsystems. Answered by
// the levels route, the full-state message and the engine routes, and read
// by the hardware label detection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/clock_advisory.hpp"
#include "engine/health/engine_stop_reason.hpp"
#include "engine/status/activity_report.hpp"
#include "engine/status/lifecycle_reports.hpp"
#include "engine/status/metering_snapshot.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/track_naming_report.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

struct EngineStatus {
  MeteringSnapshot snapshot;
  bool running = false;
  bool starting = false;  // AudioEngine::starting()
  EngineStopReason stopReason = EngineStopReason::requested;
  std::optional<std::string> stopDetail;  // AudioEngine::stopDetail()
  bool monitoringEnabled = true;  // from the render state
  bool autoArmOnBoot = false;
  BootArmReport bootArm;
  std::vector<MachineCondition> machineConditions;
  SupervisionReport supervision;
  FileCollisionReport fileCollisions;
  TrackNamingReport trackNaming;
  ClockAdvisory clockAdvisory = ClockAdvisory::singleClock();
  ActivityReport activity;
  double sampleRate = 0;  // the engine's configured rate
  std::uint32_t bufferSize = 0;
  std::uint32_t inputDeviceId = 0;
  std::uint32_t outputDeviceId = 0;
  std::uint32_t inputChannelCount = 0;  // from the render state
  std::uint32_t outputChannelCount = 0;
  RecordingSettings recording;  // the engine's cached global settings
  MeteringSettings metering;
  SyncSettings sync;
};

}  // namespace zx4
