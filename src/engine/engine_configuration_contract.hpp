#pragma once
// The admission of the two requests that change the audio configuration: an
// engine start and a write of the wanted configuration. Pure decisions over a
// state record the caller builds; a refusal is logged here and thrown.

#include "common/typed_error.hpp"

namespace zx4 {

struct EngineConfigurationState {
  bool isRunning = false;
  int armedTracks = 0;     // render-core state 1
  int recordingTracks = 0; // render-core state 2 or 3
};

enum class EngineConfigurationErrorCase { tracksEngagedWhileRunning, engineAlreadyRunning };

class EngineConfigurationError : public TypedError<EngineConfigurationErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

  static EngineConfigurationError tracksEngagedWhileRunning(int armed, int recording);
  static EngineConfigurationError engineAlreadyRunning();

  int armed() const noexcept { return armed_; }
  int recording() const noexcept { return recording_; }

  friend bool operator==(const EngineConfigurationError& a, const EngineConfigurationError& b) {
    return a.kind() == b.kind() && a.armed_ == b.armed_ && a.recording_ == b.recording_;
  }

 private:
  EngineConfigurationError(EngineConfigurationErrorCase kind, const std::string& message,
                           int armed, int recording)
      : TypedError(kind, message), armed_(armed), recording_(recording) {}

  int armed_ = 0;
  int recording_ = 0;
};

namespace EngineConfigurationContract {
// Throws engineAlreadyRunning when the engine runs, whatever the tracks do.
void admitStart(const EngineConfigurationState& state);
// Throws tracksEngagedWhileRunning when the engine runs with any armed or
// recording track.
void admitConfigurationWrite(const EngineConfigurationState& state);
}  // namespace EngineConfigurationContract

}  // namespace zx4
