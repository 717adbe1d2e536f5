/*
 * Joins the settings routes to the engine, whose copy of the settings is the one read here. Some
 * updates are engine methods, others free functions given the engine; both kinds return their
 * awaitable directly, so a failure reaches whoever awaits it.
 */
#include "engine/audio_engine.hpp"
#include "engine/global_setting_updates.hpp"
#include "engine/services/settings_service.hpp"

namespace zx4 {
namespace {

class EngineSettingsService final : public SettingsService {
 public:
  explicit EngineSettingsService(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  const GlobalSettings& globalSettings() const override { return engine_->cachedGlobalSettings(); }
  Awaitable<void> updateRecordingSettings(RecordingSettings settings) override {
    return engine_->updateRecordingSettings(std::move(settings));
  }
  Awaitable<void> updateSyncSettings(SyncSettings settings) override {
    return engine_->updateSyncSettings(std::move(settings));
  }
  Awaitable<void> updateMeteringSettings(MeteringSettings settings) override {
    // The zx4:: is needed: inside the class the unqualified name finds this one-argument member,
    // which hides the free function, and the call would not compile.
    return zx4::updateMeteringSettings(*engine_, settings);
  }
  Awaitable<void> updatePanLaw(PanLaw law) override { return zx4::updatePanLaw(*engine_, law); }
  Awaitable<void> updateMonitorJitter(MonitorJitterSettings settings) override {
    return zx4::updateMonitorJitter(*engine_, settings);
  }
  Awaitable<void> setAutoArmOnBoot(bool enabled) override { return engine_->setAutoArmOnBoot(enabled); }
  void setMonitoringEnabled(bool enabled) override { engine_->setMonitoringEnabled(enabled); }

 private:
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace

// The engine must not be null, since the methods dereference it unchecked.
std::shared_ptr<SettingsService> makeSettingsService(std::shared_ptr<AudioEngine> engine) {
  return std::make_shared<EngineSettingsService>(std::move(engine));
}

}  // namespace zx4
