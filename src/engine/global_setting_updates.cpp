/*
 * Each update coroutine hands its field to adoptAndSave, which changes the cached settings and the
 * render state first and then suspends while the file is saved. The success line is logged after
 * that await, so a failed save, which is rethrown, skips it. The meter constants are derived
 * afresh from the cached settings on each write, so a rollback only has to restore the field and
 * write again.
 */
#include "engine/global_setting_updates.hpp"

#include <cmath>
#include <exception>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {
namespace {

// The isfinite test is needed because positive infinity would pass the comparison; NaN, infinity,
// 0 and -5 all give the fallback.
float positiveOr(float value, float fallback) { return std::isfinite(value) && value > 0.0f ? value : fallback; }

void writeRenderState(AudioEngine& engine) {
  render::RenderState_setMeterConstants(engine.renderState().state(), meterConstantsOf(engine.cachedGlobalSettings()));
}

// Sets `field` to `value`, saves, and on a failed save puts the previous
// value back (unless a later change has replaced it meanwhile, whose own save
// decides) before the error goes on.
template <typename Field, typename Value>
boost::asio::awaitable<void> adoptAndSave(AudioEngine& engine, Field GlobalSettings::*field, Value value) {
  // A copy, because the next line overwrites the field and the rollback needs the old value after
  // the await.
  const Value previous = engine.cachedGlobalSettings().*field;
  engine.mutableGlobalSettings().*field = value;
  writeRenderState(engine);
  const auto failure = co_await engine.trySaveGlobalSettings();
  if (!failure) co_return;
  // Other operations may have run during the save. If this one set 1 and a later one set 2, the
  // failure finds 2 here and leaves it alone.
  if (engine.cachedGlobalSettings().*field == value) {
    engine.mutableGlobalSettings().*field = previous;
    writeRenderState(engine);
  }
  std::rethrow_exception(failure);
}

}  // namespace

render::MeterConstants meterConstantsOf(const GlobalSettings& settings) {
  const MeteringSettings defaults;
  const MeteringSettings& metering = settings.metering;
  render::MeterConstants constants;
  // The setting is in milliseconds and the constant in seconds, so 10 becomes 0.01. The fallback
  // is chosen before the division because the default is in milliseconds too.
  constants.ppmIntegrationTimeSec =
      positiveOr(metering.ppmIntegrationTimeMs, defaults.ppmIntegrationTimeMs) / 1000.0f;
  constants.ppmReleaseTimeSec = positiveOr(metering.ppmReleaseTimeMs, defaults.ppmReleaseTimeMs) / 1000.0f;
  constants.peakHoldTimeSec = positiveOr(metering.peakHoldTimeSec, defaults.peakHoldTimeSec);
  constants.peakHoldDecayDbSec = positiveOr(metering.peakHoldDecayDbSec, defaults.peakHoldDecayDbSec);
  constants.clipHoldTimeSec = positiveOr(metering.clipHoldTimeSec, defaults.clipHoldTimeSec);
  constants.panLawMode = static_cast<std::uint32_t>(settings.panLaw);
  return constants;
}

boost::asio::awaitable<void> updateMeteringSettings(AudioEngine& engine, MeteringSettings settings) {
  co_await adoptAndSave(engine, &GlobalSettings::metering, settings);
  Log::settings().info("Metering settings updated", {{"ppmIntegration", settings.ppmIntegrationTimeMs},
                                                     {"ppmRelease", settings.ppmReleaseTimeMs},
                                                     {"peakHoldTime", settings.peakHoldTimeSec},
                                                     {"peakHoldDecay", settings.peakHoldDecayDbSec}});
}

boost::asio::awaitable<void> updatePanLaw(AudioEngine& engine, PanLaw law) {
  co_await adoptAndSave(engine, &GlobalSettings::panLaw, law);
  Log::settings().info("Pan law updated", {{"panLaw", std::string(panLawText(law))},
                                           {"displayName", std::string(panLawDisplayName(law))}});
}

boost::asio::awaitable<void> updateMonitorJitter(AudioEngine& engine, MonitorJitterSettings settings) {
  co_await adoptAndSave(engine, &GlobalSettings::monitorJitter, settings);
  Log::settings().info("Monitor jitter profile updated",
                       {{"targetMs", settings.targetMs}, {"maxMs", settings.maxMs}});
}

}  // namespace zx4
