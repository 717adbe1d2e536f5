/*
 * Decides from a caller's snapshot whether an engine start or a configuration write may go ahead.
 * Both checks return silently when the engine is stopped; a refusal logs the track counts, then
 * throws an error built by one of the two factories.
 */
#include "engine/engine_configuration_contract.hpp"

#include <string>

#include "common/logging/log.hpp"

namespace zx4 {

// The counts go into the text and also into the error itself, so callers can read them without
// parsing. The escaped bytes are a UTF-8 dash; the space after them ends the last hex escape.
EngineConfigurationError EngineConfigurationError::tracksEngagedWhileRunning(int armed,
                                                                             int recording) {
  return {EngineConfigurationErrorCase::tracksEngagedWhileRunning,
          "Cannot change the audio configuration while the engine is running with " +
              std::to_string(armed) + " armed and " + std::to_string(recording) +
              " recording track(s) \xE2\x80\x94 disarm them first",
          armed, recording};
}

// Carries zero counts, since this refusal does not depend on tracks.
EngineConfigurationError EngineConfigurationError::engineAlreadyRunning() {
  return {EngineConfigurationErrorCase::engineAlreadyRunning,
          "Engine is already running \xE2\x80\x94 starting it again is refused (changing devices "
          "means writing the wanted configuration, then restarting the process)",
          0, 0};
}

namespace EngineConfigurationContract {

namespace {
LogMetadata countsOf(const EngineConfigurationState& state) {
  return {{"armedTracks", state.armedTracks}, {"recordingTracks", state.recordingTracks}};
}
}  // namespace

void admitStart(const EngineConfigurationState& state) {
  if (!state.isRunning) return;
  Log::audio().warning("Start refused \xE2\x80\x94 the engine is already running", countsOf(state));
  throw EngineConfigurationError::engineAlreadyRunning();
}

void admitConfigurationWrite(const EngineConfigurationState& state) {
  if (!state.isRunning) return;
  // A running engine alone does not block a write: 0 armed and 0 recording passes, 1 armed and 0
  // recording is refused.
  if (state.armedTracks + state.recordingTracks <= 0) return;
  Log::audio().warning(
      "Configuration write refused \xE2\x80\x94 tracks are engaged on a running engine",
      countsOf(state));
  throw EngineConfigurationError::tracksEngagedWhileRunning(state.armedTracks,
                                                            state.recordingTracks);
}

}  // namespace EngineConfigurationContract
}  // namespace zx4
