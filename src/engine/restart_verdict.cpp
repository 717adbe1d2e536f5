/*
 * Decides whether the engine process may restart, and words the answer. The choice is made once
 * from the track counts, the supervision and the engine's standing; the status word and the
 * message are then both read from the kind chosen. Admission lets a ready verdict through and
 * turns the others into a logged, thrown error, whose text comes from a verdict built afresh.
 */
#include "engine/restart_verdict.hpp"

#include "common/logging/log.hpp"

namespace zx4 {
namespace {

std::string tracksAre(int count) {
  return std::to_string(count) + " track" + (count == 1 ? " is" : "s are");
}

std::string armedMessage(int armed) {
  return tracksAre(armed) + " armed. " + "Disarm " + (armed == 1 ? "it" : "them") + " before applying — " +
         "ZX4 never disarms a track on your behalf.";
}

// With 1 recording and 2 armed it opens "1 track is recording right now (2 more armed)" and speaks
// of "that capture". The armed count is printed as given, with nothing subtracted.
std::string recordingMessage(int recording, int armed) {
  std::string first = tracksAre(recording) + " recording right now";
  if (armed >= 1) first += " (" + std::to_string(armed) + " more armed)";
  first += ". Applying this configuration would end ";
  return first + (recording == 1 ? "that capture" : "those captures") + ". " +
         "Stop the recording yourself, then apply.";
}

// Said when a restart is ready with armed tracks: they come back armed.
std::string armedAgainMessage(int armed) {
  return tracksAre(armed) + " armed and " + (armed == 1 ? "is" : "are") + " armed again after the restart.";
}

}  // namespace

// The order of the checks sets which obstacle is reported: 1 recording and 2 armed without a
// supervisor gives tracksRecording. Armed tracks do not block a restart after a device loss, so 2
// armed, none recording and a supervisor present then gives ready.
RestartVerdict RestartVerdict::choose(int armed, int recording, bool supervised, EngineStanding standing) {
  if (recording >= 1) return {Kind::tracksRecording, armed, recording};
  if (armed >= 1 && standing != EngineStanding::stoppedByDeviceLoss) return {Kind::tracksArmed, armed, recording};
  if (!supervised) return {Kind::unsupervised, armed, recording};
  return {Kind::ready, armed, recording};
}

std::string_view RestartVerdict::statusWord() const {
  switch (kind_) {
    case Kind::tracksRecording: return "tracksRecording";
    case Kind::tracksArmed: return "tracksArmed";
    case Kind::unsupervised: return "unsupervised";
    case Kind::ready: return "ready";
  }
  return "ready";
}

std::string RestartVerdict::message() const {
  switch (kind_) {
    case Kind::tracksRecording: return recordingMessage(recording_, armed_);
    case Kind::tracksArmed: return armedMessage(armed_);
    case Kind::unsupervised:
      return "Applying this configuration ends the audio engine process, and no supervisor is there to start it "
             "again: the engine would stay stopped. Start ZX4 under its supervisor (the systemd user unit or "
             "scripts/run), then apply.";
    case Kind::ready: {
      std::string ready =
          "Applying this configuration restarts the audio engine process. Monitoring is interrupted for a few "
          "seconds.";
      // A ready verdict from choose has armed tracks only when the engine was stopped by a device
      // loss.
      if (armed_ >= 1) ready += " " + armedAgainMessage(armed_);
      return ready;
    }
  }
  return {};
}

EngineRestartError EngineRestartError::tracksEngaged(int armed, int recording) {
  return EngineRestartError(EngineRestartErrorCase::tracksEngaged, armed, recording,
                            RestartVerdict::choose(armed, recording).message());
}

// Both counts are zero so that choose passes its track checks and reaches the unsupervised
// message.
EngineRestartError EngineRestartError::unsupervised() {
  return EngineRestartError(EngineRestartErrorCase::unsupervised, 0, 0,
                            RestartVerdict::choose(0, 0, /*supervised=*/false).message());
}

// Recording and armed verdicts share one error case; its counts and message tell them apart.
void admitRestart(const RestartVerdict& verdict) {
  if (verdict.kind() == RestartVerdict::Kind::ready) return;
  Log::audio().warning(verdict.kind() == RestartVerdict::Kind::unsupervised
                           ? "Restart refused — no supervisor would start the engine again"
                           : "Restart refused — tracks are engaged",
                       {{"verdict", verdict.statusWord()},
                        {"armedTracks", verdict.armed()},
                        {"recordingTracks", verdict.recording()}});
  if (verdict.kind() == RestartVerdict::Kind::unsupervised) throw EngineRestartError::unsupervised();
  throw EngineRestartError::tracksEngaged(verdict.armed(), verdict.recording());
}

}  // namespace zx4
