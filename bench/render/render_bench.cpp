// Cost of one render callback for the engine's sizing scenarios at 48 kHz,
// as time per callback and as a share of the buffer's real-time budget, and
// the ring's write cost against a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/bus_slots.hpp"
#include "render/render_bookkeeping.hpp"
#include "render/render_callback.hpp"
#include "render/render_grace.hpp"
#include "render/render_state.hpp"
#include "render/track_slots.hpp"
#include "render/vector_path.hpp"

namespace zx4::render {
namespace {

// Times render callbacks by building a complete engine in memory and calling its render entry
// point directly, with no audio device involved. A scenario's sizes decide how many tracks, buses
// and sends the engine wires up; a noise source then stands in for the input hardware, and plain
// vectors receive the output. Each scenario run builds its own engine, warms it up and times the
// callbacks one by one. Separate benchmarks cover the creation of a state block and the copying of
// samples into a ring, which need no engine.
constexpr float kSampleRate = 48000.0f;
constexpr std::uint32_t kOutputs = 8;

struct Scenario {
  std::uint32_t inputs;
  std::uint32_t tracks;
  std::uint32_t buses;
  std::uint32_t sendsPerBus;
  std::uint32_t frames;
};

// An input unit that copies prepared noise into every rendered channel.
struct NoiseInput : platform::InputRenderer {
  // Longer than the largest block by 64 samples, so that a copy starting at an offset of up to 63
  // still ends inside it for any block of at most kMaxFrames.
  std::vector<float> noise;

  NoiseInput() : noise(kMaxFrames + 64) {
    // The fixed seed gives the same noise in every run, which keeps the figures comparable.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.25f, 0.25f);
    for (float& s : noise) s = sample(random);
    render = [](platform::InputRenderer* self, platform::RenderFlags*, const platform::TimeStamp*,
                std::uint32_t, std::uint32_t frames, platform::BufferList* list) {
      const auto* input = static_cast<NoiseInput*>(self);
      for (std::uint32_t b = 0; b < list->count; ++b) {
        // The start shifts by one sample per buffer, so neighbouring channels get different data:
        // buffer 3 starts at sample 3, buffer 64 at sample 0 again.
        std::memcpy(list->buffers[b].data, input->noise.data() + b % 64, frames * sizeof(float));
      }
      return platform::kStatusOk;
    };
  }
};

// Owns everything the callback touches. The state block holds raw pointers to the input, the bus
// memory and the rings, so these must stay in place while callbacks run.
class Engine {
 public:
  explicit Engine(const Scenario& s)
      : state_(std::make_unique<RenderState>()),
        bookkeeping_(std::make_unique<RenderBookkeeping>(state_.get())),
        busMemory_(std::size_t{kMaxBuses} * kBusBufferFloats),
        outputChannels_(kOutputs, std::vector<float>(s.frames)),
        outputBuffers_(kOutputs) {
    RenderState* state = state_.get();
    RenderState_init(state);
    state->sampleRate.store(kSampleRate);
    state->inputChannelCount.store(s.inputs);
    state->outputChannelCount.store(kOutputs);
    state->audioUnit.store(&input_);
    state->busBuffers.store(busMemory_.data());
    state->busBufferSize.store(kBusBufferFloats);
    state->busBuffersAllocated.store(true);
    addArmedTracks(s);
    addBuses(s);
    for (std::uint32_t c = 0; c < kOutputs; ++c) {
      // Points into a channel vector that is not resized afterwards. For 512 frames each buffer is
      // 2048 bytes.
      outputBuffers_[c] = {1, static_cast<std::uint32_t>(s.frames * sizeof(float)), outputChannels_[c].data()};
    }
    outputList_ = {kOutputs, outputBuffers_.data()};
  }

  ~Engine() {
    // Detaches the rings from all track slots first, so that none still refers to a ring when the
    // last loop destroys them.
    for (std::uint32_t t = 0; t < kMaxTracks; ++t) Track_setRingBuffer(bookkeeping_.get(), t, nullptr);
    RenderState_setOutputUnitRunning(state_.get(), false);
    for (RingBufferSPMC* ring : rings_) ringbuffer_destroy(ring);
  }

  // frames must not exceed the scenario's frames, because the output channels were sized for that.
  // The stamp moves on by one block per call, so successive calls look like a continuous stream.
  void callback(std::uint32_t frames) {
    stamp_.sampleTime += frames;
    audioRenderCallback(state_.get(), nullptr, &stamp_, 0, frames, &outputList_);
  }

 private:
  void addArmedTracks(const Scenario& s) {
    for (std::uint32_t t = 0; t < s.tracks; ++t) {
      Track_createWithId(bookkeeping_.get(), t);
      TrackSlotState& track = state_->tracks[t];
      track.hwInputIndex.store(static_cast<std::int16_t>(t % s.inputs));
      track.gain.store(0.9f);
      track.trackState.store(TrackRecordingState::armed);
      RingBufferSPMC* ring = ringbuffer_create(1 << 16);
      ringbuffer_set_consumer_active(ring, 0, true);
      Track_setRingBuffer(bookkeeping_.get(), t, ring);
      // Kept because the destructor has to destroy the rings by hand.
      rings_.push_back(ring);
    }
  }

  void addBuses(const Scenario& s) {
    for (std::uint32_t b = 0; b < s.buses; ++b) {
      Bus_activate(bookkeeping_.get(), b, 2);
      for (std::uint32_t n = 0; n < s.sendsPerBus; ++n) {
        // Starts each bus at a different track and wraps around: with 8 tracks, bus 1 takes 1 to 7
        // and then 0. The tracks within a bus are distinct as long as sendsPerBus is at most
        // tracks.
        const std::uint32_t track = (b + n) % s.tracks;
        Bus_addSource(bookkeeping_.get(), b, track, 0.5f);
        // Spreads the sends over nine pan positions in steps of 0.25: n = 0 gives -1, n = 4 gives
        // 0, n = 8 gives 1, and n = 9 starts over.
        const float pan = static_cast<float>(n % 9) / 4.0f - 1.0f;
        Bus_updateSource(bookkeeping_.get(), b, track, false, false, 0.5f, pan);
      }
      // Gives each bus a pair of neighbouring outputs, reused after four buses: bus 3 gets 6 and
      // 7, bus 4 gets 0 and 1 again.
      const std::uint16_t outputs[] = {static_cast<std::uint16_t>((2 * b) % kOutputs),
                                       static_cast<std::uint16_t>((2 * b + 1) % kOutputs)};
      Bus_addHwConsumer(bookkeeping_.get(), b, 0, outputs, 2, 0);
      Bus_setMasterGain(bookkeeping_.get(), b, 0.8f);
    }
    // Runs once, after all buses and sources are in place and before the first callback.
    Bus_recalculateProcessingOrder(bookkeeping_.get());
  }

  // Declared before the bookkeeping, which takes a pointer to it on construction; members are
  // destroyed in reverse order.
  std::unique_ptr<RenderState> state_;
  std::unique_ptr<RenderBookkeeping> bookkeeping_;  // gone before the block
  NoiseInput input_;
  std::vector<float> busMemory_;
  std::vector<std::vector<float>> outputChannels_;
  std::vector<platform::ChannelBuffer> outputBuffers_;
  platform::BufferList outputList_{};
  platform::TimeStamp stamp_{0.0, 0, platform::TimeStamp::kSampleTimeValid};
  std::vector<RingBufferSPMC*> rings_;
};

// The mean is the figure the budget is judged by. The median is printed
// beside it because on a shared machine the mean also holds the callbacks
// during which the core was taken away.
void runScenario(benchmark::State& bench, const Scenario& s) {
  Engine engine(s);
  for (int i = 0; i < 20; ++i) engine.callback(s.frames);  // warm caches and meters
  std::vector<double> durations;
  // Reserved ahead so that storing a duration does not reallocate between callbacks. Once the
  // space is full, further callbacks still count towards the mean but no longer towards the
  // median.
  durations.reserve(std::size_t{1} << 21);
  double seconds = 0.0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    engine.callback(s.frames);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += taken;
    if (durations.size() < durations.capacity()) durations.push_back(taken);
  }
  const double perCallback = seconds / static_cast<double>(bench.iterations());
  // The time the block lasts when played: 512 frames at 48 kHz give about 10.67 ms, 128 frames
  // about 2.67 ms.
  const double budget = s.frames / static_cast<double>(kSampleRate);
  bench.counters["us_per_callback"] = perCallback * 1e6;
  bench.counters["budget_pct"] = perCallback / budget * 100.0;
  if (durations.empty()) return;
  const auto middle = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2);
  // Only places the middle element, which is cheaper than a full sort. For an even count it is the
  // upper of the two middle values: of 30 durations, the 16th smallest.
  std::nth_element(durations.begin(), middle, durations.end());
  bench.counters["median_budget_pct"] = *middle / budget * 100.0;
}

void BM_CallbackS(benchmark::State& bench) { runScenario(bench, {8, 8, 2, 8, 512}); }
void BM_CallbackM(benchmark::State& bench) { runScenario(bench, {64, 64, 16, 64, 512}); }
void BM_CallbackL(benchmark::State& bench) { runScenario(bench, {128, 128, 32, 128, 128}); }
void BM_CallbackStress(benchmark::State& bench) { runScenario(bench, {512, 256, 256, 256, 4096}); }

// Scenario L on the narrower vector paths, as on processors without
// AVX-512 or without AVX2; skipped where the processor lacks the path.
void BM_CallbackLOnPath(benchmark::State& bench, VectorPath path) {
  // The path is chosen before the engine exists, so the warm-up callbacks already run on it.
  if (!VectorPath_select(path)) {
    bench.SkipWithError("this processor does not run that vector path");
    return;
  }
  runScenario(bench, {128, 128, 32, 128, 128});
  // Puts the widest path back, so that benchmarks run later are not measured on the narrower one.
  VectorPath_select(VectorPath_widest());
}

BENCHMARK(BM_CallbackS);
BENCHMARK(BM_CallbackM);
BENCHMARK(BM_CallbackL);
BENCHMARK_CAPTURE(BM_CallbackLOnPath, avx2, VectorPath::avx2);
BENCHMARK_CAPTURE(BM_CallbackLOnPath, baseline, VectorPath::baseline);
// Fixes the count at 30 instead of letting the library choose it; one block here stands for about
// 85 ms of audio.
BENCHMARK(BM_CallbackStress)->Iterations(30);

// A new render-state block as the engine makes one at start-up: the
// allocation, the member defaults and RenderState_init, with the pages they
// bring into memory (resident_kb, from /proc/self/statm).
long residentKilobytes() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  // statm counts in pages, so the second field is scaled by the page size: 100 pages of 4096 bytes
  // give 400. An unreadable file gives 0.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_NewRenderState(benchmark::State& bench) {
  long added = 0;
  for (auto _ : bench) {
    const long before = residentKilobytes();
    auto state = std::make_unique<RenderState>();
    RenderState_init(state.get());
    benchmark::DoNotOptimize(state.get());
    // Read while the block is still alive, since it is freed at the end of each pass. The counter
    // reports the last pass, not a mean.
    added = residentKilobytes() - before;
  }
  bench.counters["resident_kb"] = static_cast<double>(added);
}
BENCHMARK(BM_NewRenderState)->Unit(benchmark::kMillisecond);

// Ring writes of one track block (512), the largest track block (4096) and
// the largest bus block (8192), against memcpy of the same bytes.
void BM_RingWrite(benchmark::State& bench) {
  const auto count = static_cast<std::uint32_t>(bench.range(0));
  RingBufferSPMC* ring = ringbuffer_create(1 << 17);
  ringbuffer_set_consumer_active(ring, 0, true);
  ringbuffer_set_consumer_active(ring, 1, true);
  std::vector<float> block(count, 0.5f);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(ringbuffer_write(ring, block.data(), count));
    // Makes the compiler treat the written memory as observed, so the writes cannot be optimised
    // away.
    benchmark::ClobberMemory();
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * count * sizeof(float));
  ringbuffer_destroy(ring);
}

void BM_Memcpy(benchmark::State& bench) {
  const auto count = static_cast<std::size_t>(bench.range(0));
  std::vector<float> storage(std::size_t{1} << 17);
  std::vector<float> block(count, 0.5f);
  std::size_t at = 0;
  for (auto _ : bench) {
    std::memcpy(storage.data() + at, block.data(), count * sizeof(float));
    benchmark::ClobberMemory();
    // Walks through the storage instead of rewriting one spot. The remainder stays below size
    // minus count, so the next copy always fits: with 8192, the offset after 114688 would be
    // 122880, which wraps to 0.
    at = (at + count) % (storage.size() - count);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * count * sizeof(float));
}

BENCHMARK(BM_RingWrite)->Arg(512)->Arg(4096)->Arg(8192);
BENCHMARK(BM_Memcpy)->Arg(512)->Arg(4096)->Arg(8192);

}  // namespace
}  // namespace zx4::render

BENCHMARK_MAIN();
