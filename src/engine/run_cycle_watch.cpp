// The cycles of a run on an audio server. On such a device the server
// drives the engine: the unit's client runs when the server runs its cycle.
// A client may never run (libjack can hand a new client a synchronisation
// slot nobody waits on, platform/jack_client.hpp), stop running, or run only
// now and then (a server that gives up on it cycle after cycle, a server
// that froze), and the engine would go on saying that it runs and its tracks
// that they record while nothing reaches their files. So for the whole
// run the watch looks at the callbacks counted so far every kLookEvery; when
// the client ran none, or too few, for about 3 s (cycle_shortfall.hpp), the
// takes under way close and their tracks are armed again with why. Then,
// when the server's socket takes connections and its clock moved since the
// last look (or the library tells no clock of the server's own), the server
// runs and only ZX4's client does not: that client is closed and opened
// again, up to kStartsInARow starts that fall short in a row, after which the
// engine stops as on a lost device, and says why and what to do. A server
// that takes no connection, or whose clock stood still, has gone or frozen:
// that is a lost device.
//
// The audio thread only counts its callbacks, as it does for the health.

#include "engine/run_cycle_watch.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "engine/audio_engine.hpp"
#include "engine/device_description.hpp"
#include "engine/device_loss.hpp"
#include "engine/health/expected_callback_rate.hpp"
#include "engine/running_buffer_size.hpp"
#include "platform/output_unit.hpp"
#include "render/relaxed_order.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

namespace asio = boost::asio;

// Often enough that the judged span ends close to its 3 s; the server's
// clock moves many times between two looks while it runs.
constexpr std::chrono::milliseconds kLookEvery{500};
constexpr int kStartsInARow = 3;

std::uint64_t renderCallbacksSoFar(const render::RenderState& state) {
  return state.callbackCount.load(std::memory_order_acquire);
}

std::string judgedSeconds(const CycleShortfall::Verdict& verdict) {
  return std::to_string(std::lround(verdict.seconds)) + " s";
}

// Why the tracks were armed again, in the operator's words.
std::string shortfallSentence(const CycleShortfall::Verdict& verdict) {
  const std::string ran = verdict.ran == 0 ? "none of ZX4's cycles for " + judgedSeconds(verdict)
                                           : "only " + std::to_string(verdict.ran) + " of ZX4's " +
                                                 std::to_string(verdict.expected) + " cycles in " + judgedSeconds(verdict);
  return "The audio server ran " + ran + ": the take was closed and the track armed again";
}

std::string noCycleSentence(const std::string& server) {
  return "ZX4's client of " + server + " ran no cycle, or too few, in " + std::to_string(kStartsInARow) +
         " starts in a row: restart the server, then restart ZX4 (POST /api/engine/restart)";
}

}  // namespace

void RunCycleWatch::watch(AudioEngine& engine, const platform::OutputUnit& unit) {
  if (!unit.onServer()) return;
  spawnDetached(engine.control_, watchRun(engine.weak_from_this(), engine.outputUnitControl_->currentRun()),
                "run cycle watch");
}

boost::asio::awaitable<void> RunCycleWatch::watchRun(std::weak_ptr<AudioEngine> weakEngine, std::uint64_t run) {
  CycleShortfall shortfall;
  std::optional<std::uint32_t> lastServerClock;
  int started = 1;  // the client's starts in a row that fell short, this one included
  for (bool first = true;; first = false) {
    if (!first) {
      asio::steady_timer wait(co_await asio::this_coro::executor, kLookEvery);
      boost::system::error_code cancelled;
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    const auto engine = weakEngine.lock();
    // A run that ended (the server lost, a stop) is no longer watched.
    if (!engine || !engine->running() || engine->outputUnitControl_->currentRun() != run) co_return;
    const platform::OutputUnit* unit = engine->outputUnitControl_->unit();
    if (unit == nullptr) co_return;
    if (RunningBufferSize::follow(*engine)) shortfall.sizeChanged();
    const render::RenderState& state = *engine->renderState_.state();
    const double expectedHz = expectedCallbackHz(state.sampleRate.load(render::relaxed),
                                                 state.lastInNumberFrames.load(render::relaxed), engine->run().bufferSize);
    const auto verdict = shortfall.look(CycleShortfall::Clock::now(), renderCallbacksSoFar(state), expectedHz);
    const std::optional<std::uint32_t> serverClock = unit->serverClock();
    // Without a clock of the server's own, a server that listens is taken
    // to run.
    const bool serverRuns =
        unit->serverListens() && (!serverClock || (lastServerClock && *serverClock != *lastServerClock));
    lastServerClock = serverClock;
    if (!verdict.shortOfCycles()) {
      if (verdict.judged) started = 1;
      continue;
    }
    // A server that stopped meanwhile is a lost device, which stops the run.
    if (!unit->deviceAlive()) co_return;
    Log::audio().warning("ZX4's client of the audio server ran too few cycles",
                         {{"server", DeviceLoss::runDevice(*engine)},
                          {"cycles", verdict.ran},
                          {"expected", verdict.expected},
                          {"seconds", verdict.seconds},
                          {"serverRuns", serverRuns}});
    co_await armTracksWithoutAudio(*engine, shortfallSentence(verdict));
    // A stop that came meanwhile ended the run.
    if (!engine->running() || engine->outputUnitControl_->currentRun() != run) co_return;
    if (!serverRuns) {
      std::string detail = serverStillDetail(engine->hardware(), engine->run().inputDeviceID,
                                             engine->wantedInputDeviceUID_, engine->deviceSighting_.inServiceName);
      Log::audio().error("The audio server stopped running its cycles, stopping engine",
                         {{"server", DeviceLoss::runDevice(*engine)}});
      co_await DeviceLoss::stopEngine(*engine, std::move(detail));
      co_return;
    }
    if (started == kStartsInARow || !co_await startClientAgain(*engine, run, started, verdict)) {
      // A run that a stop ended meanwhile is no longer watched.
      if (engine->running() && engine->outputUnitControl_->currentRun() == run) co_await stopWithoutCycles(*engine);
      co_return;
    }
    ++started;
    shortfall.restart();
    lastServerClock.reset();
  }
}

// A take that gets no audio is not claimed: it closes, and its track waits
// armed for the audio, as the boot re-arm leaves it.
boost::asio::awaitable<void> RunCycleWatch::armTracksWithoutAudio(AudioEngine& engine, const std::string& why) {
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
    co_await engine.trackConditions_.noteRecordingError(id, why, RecordingFault::takeBroken);
  }
}

// In the engine's run turn, so that no stop releases the unit while its
// client closes and opens on the blocking pool.
boost::asio::awaitable<bool> RunCycleWatch::startClientAgain(AudioEngine& engine, std::uint64_t run, int started,
                                                             const CycleShortfall::Verdict& verdict) {
  const SerialGate::Pass turn = co_await engine.runTurns_.enter();
  platform::OutputUnit* const unit = engine.outputUnitControl_->unit();
  if (!engine.running() || engine.outputUnitControl_->currentRun() != run || unit == nullptr) co_return false;
  Log::audio().warning("ZX4's client of the audio server ran too few cycles; opening it again",
                       {{"server", DeviceLoss::runDevice(engine)},
                        {"waitedSeconds", verdict.seconds},
                        {"start", started + 1},
                        {"starts", kStartsInARow}});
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

boost::asio::awaitable<void> RunCycleWatch::stopWithoutCycles(AudioEngine& engine) {
  const std::string sentence = noCycleSentence(DeviceLoss::runDevice(engine));
  Log::audio().error(sentence, {{"starts", kStartsInARow}});
  co_await DeviceLoss::stopEngine(engine, sentence);
}

}  // namespace zx4
