// The first cycle of a run on an audio server. On such a device the server
// drives the engine: the unit's client runs when the server runs its cycle.
// libjack can hand a new client a synchronisation slot nobody waits on
// (platform/jack_client.hpp), and such a client never runs, while the
// engine would go on saying that it runs and its tracks that they record.
// So a run on a server waits for its first cycle: when none has come within
// kFirstCycleWithin and the server is still there, the takes under way are
// closed and their tracks armed again (as a boot arms them), and the unit's
// client is closed and opened again, up to kFirstCycleStarts starts in all.
// Then the engine stops as on a lost device, and says why and what to do.

#include "engine/first_cycle_watch.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "engine/audio_engine.hpp"
#include "engine/device_loss.hpp"
#include "platform/output_unit.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

namespace asio = boost::asio;

// Long enough for a loaded machine's first cycle, short enough that a take
// without audio is not claimed for long.
constexpr std::chrono::seconds kFirstCycleWithin{3};
constexpr int kFirstCycleStarts = 3;

std::uint64_t renderCallbacksSoFar(const render::RenderStateWrapper& renderState) {
  return renderState.state()->callbackCount.load(std::memory_order_acquire);
}

std::string noCycleSentence(const std::string& server) {
  return "ZX4's client of " + server + " ran no cycle in " + std::to_string(kFirstCycleStarts) +
         " starts of " + std::to_string(kFirstCycleWithin.count()) +
         " s each: restart the server, then restart ZX4 (POST /api/engine/restart)";
}

}  // namespace

void FirstCycleWatch::watch(AudioEngine& engine, const platform::OutputUnit& unit) {
  if (!unit.onServer()) return;
  spawnDetached(engine.control_, awaitFirstCycle(engine.weak_from_this(), engine.outputUnitControl_->currentRun()),
                "first cycle watch");
}

boost::asio::awaitable<void> FirstCycleWatch::awaitFirstCycle(std::weak_ptr<AudioEngine> weakEngine,
                                                               std::uint64_t run) {
  for (int started = 1;; ++started) {
    std::uint64_t before = 0;
    {
      const auto engine = weakEngine.lock();
      if (!engine) co_return;
      before = renderCallbacksSoFar(engine->renderState_);
    }
    asio::steady_timer wait(co_await asio::this_coro::executor, kFirstCycleWithin);
    boost::system::error_code cancelled;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    const auto engine = weakEngine.lock();
    // A run that ended (the server lost, a stop) is no longer watched.
    if (!engine || !engine->running() || engine->outputUnitControl_->currentRun() != run) co_return;
    if (renderCallbacksSoFar(engine->renderState_) != before) co_return;
    // A server that stopped meanwhile is a lost device, which stops the run.
    const platform::OutputUnit* unit = engine->outputUnitControl_->unit();
    if (unit == nullptr || !unit->deviceAlive()) co_return;
    co_await armTracksWithoutAudio(*engine);
    if (started == kFirstCycleStarts || !co_await startClientAgain(*engine, run, started)) {
      // A run that a stop ended meanwhile is no longer watched.
      if (engine->running() && engine->outputUnitControl_->currentRun() == run) co_await stopWithoutCycles(*engine);
      co_return;
    }
  }
}

// A take that gets no audio is not claimed: it closes, and its track waits
// armed for the audio, as the boot re-arm leaves it.
boost::asio::awaitable<void> FirstCycleWatch::armTracksWithoutAudio(AudioEngine& engine) {
  std::vector<std::uint16_t> recording;
  for (const auto& [id, track] : engine.trackTable_.tracks()) {
    if (TrackRecordingState::isRecording(engine.renderStateOf(id))) recording.push_back(id);
  }
  TrackSettings armed;
  armed.trackState = TrackRecordingState::armed;
  for (const auto id : recording) {
    std::exception_ptr failure;
    try {
      co_await engine.updateTrack(id, armed);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) continue;  // logged by the update; the stop that may follow closes it
    co_await engine.trackConditions_.noteRecordingError(
        id, "The audio server ran none of ZX4's cycles: the take was closed and the track armed again",
        RecordingFault::takeBroken);
  }
}

// In the engine's run turn, so that no stop releases the unit while its
// client closes and opens on the blocking pool.
boost::asio::awaitable<bool> FirstCycleWatch::startClientAgain(AudioEngine& engine, std::uint64_t run, int started) {
  const SerialGate::Pass turn = co_await engine.runTurns_.enter();
  platform::OutputUnit* const unit = engine.outputUnitControl_->unit();
  if (!engine.running() || engine.outputUnitControl_->currentRun() != run || unit == nullptr) co_return false;
  Log::audio().warning("ZX4's client of the audio server ran no cycle; opening it again",
                       {{"server", DeviceLoss::runDevice(engine)},
                        {"waitedSeconds", kFirstCycleWithin.count()},
                        {"start", started + 1},
                        {"starts", kFirstCycleStarts}});
  auto startAgain = [unit] {
    unit->stop();
    return unit->start();
  };
  const platform::Status status = co_await engine.runtime_.blocking().run(std::move(startAgain));
  if (status == platform::kStatusOk) co_return true;
  Log::audio().error("ZX4's client of the audio server did not open again",
                     {{"server", DeviceLoss::runDevice(engine)}, {"status", status}, {"refusal", unit->startRefusal()}});
  co_return false;
}

boost::asio::awaitable<void> FirstCycleWatch::stopWithoutCycles(AudioEngine& engine) {
  const std::string sentence = noCycleSentence(DeviceLoss::runDevice(engine));
  Log::audio().error(sentence, {{"starts", kFirstCycleStarts}});
  co_await DeviceLoss::stopEngine(engine, sentence);
}

}  // namespace zx4
