// gate_start_bench: how many gate takes a second the control strand starts
// and stops. Every input of the simulated interface plays 53 ms passages
// 160 ms apart (15 buffers of 512 frames a cycle; attack 0, release 20 ms),
// and N tracks are armed on them. Each iteration renders one cycle, so
// every track's gate opens and closes once, then runs the heartbeat's poll
// on the control strand and waits until every start and stop it queued
// has run: N takes, each with its file created, written and closed (on the
// filesystem of the temporary folder). items_per_second is the rate of
// gate starts sustained; beyond it the starts queue up behind each other.
//
// BM_OperatorWritesDuringAStorm: the same passages on 64 tracks, rendered
// in real time (one cycle every 160 ms: about 400 gate openings a second,
// far past what the strand keeps up with) and polled once a cycle without
// waiting for what the poll queued, while the operator changes one track's
// threshold (the track update of a PATCH: table, slot, saved tracks file),
// or sets a gated track idle and arms it again, 40 times, 20 ms apart. The
// time is that of the operator's writes; p50 and max are their median and
// longest, backlog the gate operations still queued at the end.
//
// The poll is run through the engine's test peer, as the recording tests
// step it, rather than by the heartbeat's timer, so the figure is the
// strand's and not the timer's. The log is kept as the server keeps it:
// everything from debug up to a file, notices and worse on the console.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/time/time_provider.hpp"
#include "engine_run.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4::bench {
namespace {

namespace fs = std::filesystem;
template <typename T>
using Awaitable = boost::asio::awaitable<T>;

constexpr std::uint32_t kFrames = 512;
constexpr unsigned kPassageBuffers = 5;
constexpr unsigned kCycleBuffers = 15;

template <typename Task>
auto onStrand(Runtime& runtime, Task task) {
  return boost::asio::co_spawn(runtime.control(), std::move(task), boost::asio::use_future).get();
}

platform::SignalSpec passages(std::uint32_t channel) {
  return platform::SignalSpec::burst(0.5f, 300.0 + 10.0 * channel, kPassageBuffers * kFrames / 48000.0,
                                     (kCycleBuffers - kPassageBuffers) * kFrames / 48000.0);
}

RecordingSettings gateSettings(const fs::path& work) {
  RecordingSettings settings;
  settings.primaryPath = (work / "takes").string();
  settings.secondaryPath.reset();
  settings.attackTimeMs = 0.0f;
  settings.releaseTimeMs = 20.0f;
  return settings;
}

// An engine with `tracks` gated tracks armed on the bench's interface (its
// clock stepped by hand, its heartbeat stopped: the bench polls the gates),
// in a HOME of its own; stopped and cleared away when it goes.
class GatedEngine {
 public:
  GatedEngine(const std::string& name, int tracks)
      : work_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        previousHome_(std::getenv("HOME") ? std::getenv("HOME") : "") {
    fs::create_directories(work_);
    ::setenv("HOME", work_.c_str(), 1);
    hardware_->setClockMode(platform::ClockMode::manual);
    runtime_.emplace();
    runtime_->startControlThread();
    stores_ = storesIn(work_ / ".zx4", *runtime_);
    engine_ = AudioEngine::create(*runtime_, hardware_, stores_);
    onStrand(*runtime_, [&]() -> Awaitable<void> {
      co_await prepareArmedTracks(*engine_, stores_, tracks, false, gateSettings(work_));
      co_await engine_->stopHeartbeat(EngineStopReason::requested);
    });
  }
  ~GatedEngine() {
    onStrand(*runtime_, [&]() -> Awaitable<void> { co_await engine_->stop(EngineStopReason::requested); });
    engine_.reset();
    runtime_->stop();
    runtime_.reset();
    ::setenv("HOME", previousHome_.c_str(), 1);
    fs::remove_all(work_);
  }
  GatedEngine(const GatedEngine&) = delete;
  GatedEngine& operator=(const GatedEngine&) = delete;

  const fs::path& work() const { return work_; }
  Runtime& runtime() { return *runtime_; }
  AudioEngine& engine() { return *engine_; }
  platform::AudioHardware& hardware() { return *hardware_; }

 private:
  fs::path work_;
  std::string previousHome_;
  std::shared_ptr<platform::AudioHardware> hardware_ =
      std::make_shared<platform::AudioHardware>(benchInterface(passages));
  std::optional<Runtime> runtime_;
  AudioEngine::Stores stores_;
  std::shared_ptr<AudioEngine> engine_;
};

void BM_GateStarts(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  GatedEngine gated("zx4-gate-start-bench", tracks);
  for (auto _ : state) {
    gated.hardware().renderBuffers(kCycleBuffers);
    onStrand(gated.runtime(), [&]() -> Awaitable<void> {
      co_await AudioEngineTestPeer(gated.engine()).checkTrackStateTransitions();
      co_await AudioEngineTestPeer(gated.engine()).recordingOperationsSettled();
    });
  }
  state.SetItemsProcessed(state.iterations() * tracks);
  std::size_t takes = 0;
  for ([[maybe_unused]] const auto& file : fs::directory_iterator(gated.work() / "takes")) ++takes;
  state.counters["takes"] = static_cast<double>(takes);
}

BENCHMARK(BM_GateStarts)->Arg(8)->Arg(32)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// Renders a cycle every 160 ms and queues the poll of its gates until told
// to stop.
class Storm {
 public:
  Storm(Runtime& runtime, AudioEngine& engine, platform::AudioHardware& hardware)
      : thread_([&runtime, &engine, &hardware, this] {
          auto next = std::chrono::steady_clock::now();
          while (!stop_.load()) {
            hardware.renderBuffers(kCycleBuffers);
            boost::asio::co_spawn(
                runtime.control(),
                [&engine]() -> Awaitable<void> { co_await AudioEngineTestPeer(engine).checkTrackStateTransitions(); },
                boost::asio::detached);
            next += std::chrono::microseconds(kCycleBuffers * kFrames * 1'000'000 / 48'000);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Storm() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Latencies {
  std::vector<double> seconds;
  void add(std::chrono::steady_clock::duration took) {
    seconds.push_back(std::chrono::duration<double>(took).count());
  }
  void report(benchmark::State& state, const std::string& name) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters[name + "_p50_ms"] = seconds[seconds.size() / 2] * 1000.0;
    state.counters[name + "_max_ms"] = seconds.back() * 1000.0;
  }
};

// Arg 0: the write changes track 1's threshold. Arg 1: it sets track k
// idle, then arms it again (each timed on its own; the iteration's time is
// both), k going round the tracks.
void BM_OperatorWritesDuringAStorm(benchmark::State& state) {
  constexpr int kTracks = 64;
  const bool stateChanges = state.range(0) == 1;
  GatedEngine gated("zx4-storm-bench", kTracks);
  Runtime& runtime = gated.runtime();
  AudioEngine& engine = gated.engine();
  const auto timed = [&](TrackSettings write, std::uint16_t id, Latencies& into) {
    const auto began = std::chrono::steady_clock::now();
    onStrand(runtime, [&]() -> Awaitable<void> { co_await engine.updateTrack(id, write); });
    const auto took = std::chrono::steady_clock::now() - began;
    into.add(took);
    return std::chrono::duration<double>(took).count();
  };
  Latencies thresholds;
  Latencies idles;
  Latencies arms;
  std::size_t backlog = 0;
  {
    Storm storm(runtime, engine, gated.hardware());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the backlog builds up
    std::uint16_t next = 0;
    for (auto _ : state) {
      const auto id = static_cast<std::uint16_t>(1 + next++ % kTracks);
      TrackSettings write;
      double took = 0.0;
      if (!stateChanges) {
        write.threshold = next % 2 ? -41.0f : -40.0f;
        took = timed(write, 1, thresholds);
      } else {
        write.trackState = TrackRecordingState::idle;
        took = timed(write, id, idles);
        write.trackState = TrackRecordingState::armed;
        took += timed(write, id, arms);
      }
      state.SetIterationTime(took);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    backlog = onStrand(runtime, [&]() -> Awaitable<std::size_t> {
      co_return AudioEngineTestPeer(engine).recordingQueue().pending();
    });
  }
  onStrand(runtime, [&]() -> Awaitable<void> { co_await AudioEngineTestPeer(engine).recordingOperationsSettled(); });
  thresholds.report(state, "threshold");
  idles.report(state, "idle");
  arms.report(state, "arm");
  state.counters["backlog"] = static_cast<double>(backlog);
}

BENCHMARK(BM_OperatorWritesDuringAStorm)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx4::bench

int main(int argc, char** argv) {
  const auto logFile =
      std::filesystem::temp_directory_path() / ("zx4-gate-start-bench-" + std::to_string(::getpid()) + ".log");
  const zx4::CorrectedClock clock;
  zx4::LogSinks logSinks(clock);
  zx4::configureLogging(logSinks, zx4::LogLevel::debug, logFile.string(), zx4::LogLevel::notice);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(logFile);
  return 0;
}
