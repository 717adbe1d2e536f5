// What the engine tells of an audio server whose client library does not
// answer, or that refuses ZX4's client (platform::ServerStall, which the
// server's watch reports to the hardware): a machine condition for each, and
// the stopped engine's reason when it is the server the engine wants.

#include "engine/audio_engine.hpp"
#include "platform/audio_hardware.hpp"

namespace zx4 {
namespace {

MachineCondition stallCondition(const platform::ServerStall& stall) {
  if (stall.kind == platform::ServerStall::Kind::refused) {
    return {"audioServerRefusing", "Audio server refusing ZX4's client", MachineCondition::Tone::warning,
            stall.sentence};
  }
  return {"audioServerStalled", "Audio server library not answering", MachineCondition::Tone::warning,
          stall.sentence};
}

}  // namespace

MachineReport AudioEngine::machineReport() const {
  MachineReport report{lifecycleReports_.machineConditions};
  for (const auto& stall : hardware_->serverStalls()) report.conditions.push_back(stallCondition(stall));
  return report;
}

std::optional<std::string> AudioEngine::stopDetail() const {
  if (running() || !wantedInputDeviceUID_) return stopDetail_;
  for (const auto& stall : hardware_->serverStalls()) {
    if (stall.deviceUID == *wantedInputDeviceUID_) return stall.sentence;
  }
  return stopDetail_;
}

}  // namespace zx4
