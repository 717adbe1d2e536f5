// The engine's stop when the process ends. As after a lost device, the stop
// is seen whole at once: in the turn of the strand that shows the engine
// stopped and tells the clients so, every engaged track already shows what
// the next process will do with it, and the detail says why the engine
// stopped. The takes under way close later (on a busy disk that takes
// seconds) while their slots go on recording until the unit stops: nothing
// the engine hears before its stop is lost.

#include "engine/shutdown_stop.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio_engine.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

std::string stopSentence(ShutdownReason reason) {
  return reason == ShutdownReason::restart ? "ZX4 is restarting." : "ZX4 is shutting down.";
}

}  // namespace

boost::asio::awaitable<void> ShutdownStop::stop(AudioEngine& engine, ShutdownReason reason) {
  // A start under way ends first: the tracks it arms are shown too.
  const SerialGate::Pass turn = co_await engine.runTurns_.enter();
  // The next boot arms the engaged tracks again when auto-arm at boot is on
  // or a lost device left a track marked (restoreArmedTracksAtBoot); the
  // saved tracks keep their states for it.
  const auto& tracks = engine.trackTable_.tracks();
  const bool rearmed = engine.cachedGlobalSettings_.autoArmOnBoot ||
                       std::ranges::any_of(tracks, [](const auto& entry) { return entry.second.armedWhenDeviceLost; });
  const std::uint32_t shown = rearmed ? TrackRecordingState::armed : TrackRecordingState::idle;
  std::vector<std::uint16_t> engaged;
  for (const auto& [id, track] : tracks) {
    if (engine.renderStateOf(id) == TrackRecordingState::idle) continue;
    engaged.push_back(id);
    engine.trackTable_.showFromProcessEnd(id, shown);
  }
  engine.stopDetail_ = stopSentence(reason);
  for (const auto id : engaged) co_await engine.trackConditions_.announce(id);
  co_await engine.publishActivity();
  co_await engine.stopInTurn(EngineStopReason::requested);
}

}  // namespace zx4
