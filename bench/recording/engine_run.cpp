/*
 * Records armed tracks through a real AudioEngine on a simulated interface and prints what was
 * written, overrun and left waiting. After setup the calling thread acts as the device's clock: it
 * renders one buffer per deadline and now and then samples how far the ring consumers are behind.
 * Engine coroutines run on the runtime's control strand while the caller blocks, so setup, closing
 * and teardown follow each other strictly. Files are measured only once the recordings are closed.
 * The interface, store and track setup is also used by the gate benchmark.
 */
#include "engine_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "buses/bus_store.hpp"
#include "common/runtime/runtime.hpp"
#include "disk_probe.hpp"
#include "engine/audio_engine.hpp"
#include "naming/location_store.hpp"
#include "platform/audio_hardware.hpp"
#include "recording/recording_coordinator.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"

namespace zx4::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
template <typename T>
using Awaitable = boost::asio::awaitable<T>;

constexpr std::uint32_t kDevice = kBenchDevice;
constexpr std::uint32_t kInputs = kBenchInputs;
constexpr std::uint32_t kFrames = 512;
constexpr double kRate = 48000.0;

// Waits on the future, which also rethrows whatever the task threw. Since it returns only when the
// task is done, tasks may capture the caller's locals by reference. Calling it from the control
// strand would deadlock, as the wait would hold up the task it waits for.
template <typename Task>
auto onStrand(Runtime& runtime, Task task) {
  return boost::asio::co_spawn(runtime.control(), std::move(task), boost::asio::use_future).get();
}

RecordingSettings recordingSettings(const EngineRunOptions& options) {
  RecordingSettings settings;
  settings.primaryPath = (options.work / "primary").string();
  // Clears any default path, so that a run without a secondary does not ask for a second copy.
  settings.secondaryPath.reset();
  if (options.secondary) settings.secondaryPath = (options.work / "secondary").string();
  settings.bitDepth = options.bits;
  settings.attackTimeMs = 0.0f;
  settings.releaseTimeMs = 2000.0f;
  return settings;
}

// capacity stays 0 when track 1 has no recorder, and the report then leaves out the high water
// line.
struct FeedResult {
  std::uint64_t highWater = 0;
  std::uint64_t capacity = 0;
  std::uint64_t latePeriods = 0;
  double seconds = 0;
};

// Returns the largest backlog, in samples, among the active consumers of all rings. It relies on
// track ids running from 1 to tracks; ids without a recorder are skipped.
std::uint64_t unread(const RecordingCoordinator& coordinator, int tracks) {
  std::uint64_t most = 0;
  for (int id = 1; id <= tracks; ++id) {
    const auto recorder = coordinator.recorder(static_cast<std::uint16_t>(id));
    if (!recorder) continue;
    for (std::uint32_t consumer = 0; consumer < 2; ++consumer) {
      auto* ring = recorder->ringBuffer()->buffer;
      if (render::ringbuffer_is_consumer_active(ring, consumer)) {
        most = std::max(most, render::ringbuffer_read_available(ring, consumer));
      }
    }
  }
  return most;
}

// Clocks the simulated device with absolute deadlines, as its own render
// thread would at `speed` times its cadence.
FeedResult feed(platform::AudioHardware& hardware, const RecordingCoordinator& coordinator,
                const EngineRunOptions& options) {
  // 512 frames at 48 kHz last 10.67 ms, so speed 2 gives a period of 5.33 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kFrames / kRate / options.speed));
  // Speed is left out on purpose: seconds counts audio, not wall time. 30 s gives 2812 buffers
  // (2812.5 cut down) at any speed, and at speed 2 they are fed in about 15 s.
  const auto periods = static_cast<std::uint64_t>(options.seconds * kRate / kFrames);
  FeedResult result;
  if (const auto recorder = coordinator.recorder(1)) result.capacity = recorder->ringBuffer()->capacity;
  const auto start = Clock::now();
  auto deadline = start;
  for (std::uint64_t n = 0; n < periods; ++n) {
    hardware.renderBuffers(1);
    // Sampled on the first buffer and then every 47th, about every 0.5 s of audio, so a shorter
    // peak in between can go unseen.
    if (n % 47 == 0) result.highWater = std::max(result.highWater, unread(coordinator, options.tracks));
    deadline += period;
    // The deadline has already moved to the end of this period, so a period counts as late only
    // when it overruns by more than one further period: at speed 1, the first one after 21.33 ms.
    if (Clock::now() > deadline + period) ++result.latePeriods;
    // A deadline already past returns at once, so a late feed catches up instead of shifting the
    // whole schedule.
    std::this_thread::sleep_until(deadline);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// A missing folder counts as 0 bytes, as the secondary one may not exist in a primary-only run;
// the iterator would throw on it.
std::uint64_t bytesUnder(const fs::path& folder) {
  std::uint64_t total = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// elapsed covers the feed and the closing of the files, so the rate includes writing out what was
// still buffered.
void report(const EngineRunOptions& options, const FeedResult& fed, int recording, const RecordingStats& stats,
            double elapsed) {
  const std::uint64_t bytes = bytesUnder(options.work / "primary") + bytesUnder(options.work / "secondary");
  std::printf("engine run: tracks %d, %d bit, %s, %.0f s of audio at %.2fx its cadence (%.1f s fed)\n",
              options.tracks, bitDepthValue(options.bits), options.secondary ? "with secondary" : "primary only",
              options.seconds, options.speed, fed.seconds);
  std::printf("recording    %d of %d tracks when the feed ended\n", recording, options.tracks);
  std::printf("written      %.1f MB in %.2f s: %.1f MB/s\n", static_cast<double>(bytes) / 1e6, elapsed,
              static_cast<double>(bytes) / 1e6 / elapsed);
  std::printf("overruns     %lld\n", static_cast<long long>(stats.totalOverruns));
  if (fed.capacity > 0) {
    std::printf("high water   %llu of %llu samples (%.1f%% of the ring)\n",
                static_cast<unsigned long long>(fed.highWater), static_cast<unsigned long long>(fed.capacity),
                100.0 * static_cast<double>(fed.highWater) / static_cast<double>(fed.capacity));
  }
  std::printf("late periods %llu (feed behind its own schedule)\n", static_cast<unsigned long long>(fed.latePeriods));
}

}  // namespace

// Both defaults name the device by its uid, so the three strings must stay equal. signal is called
// once per input, in channel order.
platform::DeviceSetSpec benchInterface(const std::function<platform::SignalSpec(std::uint32_t)>& signal) {
  platform::DeviceSpec device;
  device.id = kDevice;
  device.name = "Bench Interface";
  device.manufacturer = "ZX4";
  device.uid = "BenchInterface";
  device.clockDomain = 1;
  device.inputStreams = {kInputs};
  device.outputStreams = {2};
  device.sampleRates = {{kRate, kRate}};
  for (std::uint32_t channel = 0; channel < kInputs; ++channel) device.inputSignals.push_back(signal(channel));
  platform::DeviceSetSpec set;
  set.devices = {device};
  set.defaultInputUID = "BenchInterface";
  set.defaultOutputUID = "BenchInterface";
  return set;
}

// Only constructs the stores on their files; prepareArmedTracks loads the labels and locations.
AudioEngine::Stores storesIn(const fs::path& state, Runtime& runtime) {
  AudioEngine::Stores stores;
  stores.settings = std::make_shared<SettingsStore>(runtime.blocking(), state / "settings.json");
  stores.audioConfig = std::make_shared<AudioConfigStore>(runtime.blocking(), state / "audio-config.json");
  stores.globalSettings = std::make_shared<GlobalSettingsStore>(runtime.blocking(), state / "global-settings.json");
  stores.buses = std::make_shared<BusStore>(runtime.blocking(), state / "buses.json");
  stores.hwLabels = std::make_shared<HWLabelStore>(runtime.blocking(), state / "hw-labels.json");
  stores.locations = std::make_shared<LocationStore>(runtime.blocking(), state / "locations.json");
  return stores;
}

// The order matters: labels must exist before tracks can refer to them, and arming comes last,
// once the engine is running.
boost::asio::awaitable<void> prepareArmedTracks(AudioEngine& engine, const AudioEngine::Stores& stores, int tracks,
                                                bool secondary, RecordingSettings settings) {
  co_await engine.updateRecordingSettings(std::move(settings));
  co_await stores.hwLabels->load();
  co_await stores.locations->load();
  std::vector<UUID> labels;
  for (std::uint32_t channel = 0; channel < std::min<std::uint32_t>(kInputs, tracks); ++channel) {
    HWLabel label;
    label.id = UUID::random();
    label.name = "Bench In " + std::to_string(channel + 1);
    label.hwIndex = static_cast<std::uint16_t>(channel);
    co_await stores.hwLabels->add(label);
    labels.push_back(label.id);
  }
  const std::optional<std::string> none;
  for (int i = 0; i < tracks; ++i) {
    const auto track = co_await engine.createTrack(none, none, "xx");
    TrackSettings input;
    // Tracks beyond the 64 inputs share them in turn: track index 64 takes label 0 again.
    input.hwInputLabelId = labels[static_cast<std::size_t>(i) % labels.size()];
    input.secondaryRecordingEnabled = secondary;
    co_await engine.updateTrack(track->id, input);
  }
  co_await engine.start(kDevice, kDevice, kRate, kFrames);
  TrackSettings arm;
  arm.trackState = TrackRecordingState::armed;
  for (const auto& [id, track] : engine.trackTable().tracks()) co_await engine.updateTrack(id, arm);
}

int runThroughEngine(const EngineRunOptions& options) {
  // Copied into a string because the following setenv may invalidate the pointer getenv returned.
  const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", options.work.c_str(), 1);
  // Every input plays a tone of its own, well above the tracks' -40 dB threshold.
  const auto tones = [](std::uint32_t channel) {
    // Input 0 plays 200 Hz and input 63 plays 830 Hz.
    return platform::SignalSpec::sine(platform::amplitudeFromDecibels(-12.0), 200.0 + 10.0 * channel);
  };
  const auto hardware = std::make_shared<platform::AudioHardware>(benchInterface(tones));
  // In manual mode feed() drives the rendering. The hardware is declared outside the try block, so
  // it outlives the engine and runtime.
  hardware->setClockMode(platform::ClockMode::manual);
  int status = 0;
  try {
    Runtime runtime;
    runtime.startControlThread();
    const AudioEngine::Stores stores = storesIn(options.work / ".zx4", runtime);
    auto engine = AudioEngine::create(runtime, hardware, stores);
    onStrand(runtime, [&]() -> Awaitable<void> {
      co_await prepareArmedTracks(*engine, stores, options.tracks, options.secondary, recordingSettings(options));
    });
    // Released before the engine: the coordinator writes into its render state.
    auto coordinator = onStrand(
        runtime, [&]() -> Awaitable<std::shared_ptr<RecordingCoordinator>> { co_return engine->recordingCoordinator(); });
    if (!coordinator) throw std::runtime_error("no track could be armed");
    const auto started = Clock::now();
    const FeedResult fed = feed(*hardware, *coordinator, options);
    // Counted before the recordings are closed, while they are still running.
    const int recording = coordinator->getStats().recordingRecorders;
    onStrand(runtime, [&]() -> Awaitable<int> { co_return co_await engine->closeAllRecordings(); });
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // The stats are read again after closing, so overruns up to the end are included.
    report(options, fed, recording, coordinator->getStats(), elapsed);
    coordinator.reset();
    // The engine must stop while the control thread still runs, because onStrand needs it to
    // finish the task; the runtime therefore stops last.
    onStrand(runtime, [&]() -> Awaitable<void> { co_await engine->stop(EngineStopReason::requested); });
    engine.reset();
    runtime.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine run failed: %s\n", error.what());
    status = 1;
  }
  ::setenv("HOME", previousHome.c_str(), 1);
  return status;
}

}  // namespace zx4::bench
