#pragma once
// The precondition of a restart. Applying an audio configuration means
// ending the process with the restart status, which ends every capture in
// progress and relies on a supervisor to start the engine again. The engine
// never disarms or stops a track on the operator's behalf, so the restart is
// refused while any track is armed or recording, and also when nobody would
// start the process again. An engine that stands stopped since its device was
// lost captures nothing, and the next boot arms again the tracks stored armed
// then (AudioEngine::restoreArmedTracksAtBoot): its armed tracks hold no
// restart back, so the restart stays the way back from a lost device.

#include <string>
#include <string_view>

#include "common/typed_error.hpp"
#include "engine/engine_standing.hpp"

namespace zx4 {

class RestartVerdict {
 public:
  // Chosen in this order: recording tracks win over armed ones, and engaged
  // tracks over the missing supervisor. Armed tracks count only while the
  // engine does not stand stopped by a device loss.
  enum class Kind { tracksRecording, tracksArmed, unsupervised, ready };

  static RestartVerdict choose(int armed, int recording, bool supervised = true,
                               EngineStanding standing = EngineStanding::running);

  Kind kind() const { return kind_; }
  int armed() const { return armed_; }
  int recording() const { return recording_; }
  // "tracksRecording", "tracksArmed", "unsupervised" or "ready".
  std::string_view statusWord() const;
  // The operator sentence.
  std::string message() const;

 private:
  RestartVerdict(Kind kind, int armed, int recording) : kind_(kind), armed_(armed), recording_(recording) {}

  Kind kind_;
  int armed_;
  int recording_;
};

enum class EngineRestartErrorCase { tracksEngaged, unsupervised };

// Answered 409; what() is the verdict's message.
class EngineRestartError : public TypedError<EngineRestartErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::conflict; }

  static EngineRestartError tracksEngaged(int armed, int recording);
  static EngineRestartError unsupervised();

  int armed() const { return armed_; }
  int recording() const { return recording_; }

  friend bool operator==(const EngineRestartError& a, const EngineRestartError& b) {
    return a.kind() == b.kind() && a.armed_ == b.armed_ && a.recording_ == b.recording_;
  }

 private:
  EngineRestartError(EngineRestartErrorCase kind, int armed, int recording, const std::string& message)
      : TypedError(kind, message), armed_(armed), recording_(recording) {}

  int armed_;
  int recording_;
};

// Returns when the verdict is ready; otherwise logs the refusal and throws
// EngineRestartError.
void admitRestart(const RestartVerdict& verdict);

}  // namespace zx4
