// recording_bench --tracks N --bits 16|24 [--secondary] [--seconds S]
//                 [--speed X] [--dir PATH] [--max-mb MB] [--dd-mb MB] [--engine]
//                 [--blocks-per-write K] [--fastest]
//
// With --fastest the run is repeated at speeds 1, 2, 3, ... (from --speed)
// until one has overruns; before each, dd writes as many bytes as that run
// will (conv=fsync) on the same filesystem, so the disk and ZX4 are measured
// in turns. The fastest speed with zero overruns is reported with its
// sustained write rate (bytes over the time to the last file closed and
// synced) beside dd's.
//
// With --engine the same tracks are recorded through the whole engine on a
// simulated interface instead (engine_run.hpp): S seconds of simulated audio
// (30 by default) clocked at X times the device's cadence (1 by default).
//
// Records N tracks at 48 kHz through the real recorders and WAV writers. A
// producer thread stands in for the audio thread: every 512 frames (divided
// by the speed factor, 2 by default, so faster than real time) it writes one
// block into every track's ring, never waiting. Reports the throughput, the
// overruns and the rings' high-water mark, next to the disk's own sequential
// write speed measured by dd in the same run. The run is bounded in time and
// bytes, checks the free space first and deletes everything it wrote.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/runtime/runtime.hpp"
#include "disk_probe.hpp"
#include "engine_run.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/file_naming.hpp"
#include "recording/track_recorder.hpp"
#include "render/ring_buffer.hpp"
#include "usage.hpp"

namespace zx4::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kFramesPerCallback = 512;
constexpr double kLongestSeconds = 60.0;

struct Options {
  int tracks = 16;
  BitDepth bits = BitDepth::int24;
  bool secondary = false;
  double seconds = 10.0;
  double speed = 2.0;
  fs::path dir = fs::temp_directory_path();
  std::uint64_t maxMegabytes = 8192;
  std::uint64_t ddMegabytes = 512;
  bool engine = false;
  bool fastest = false;
  std::size_t blocksPerWrite = RecordingConfig{}.blocksPerWrite;
  bool secondsGiven = false;
  bool speedGiven = false;
};

constexpr const char* kUsage =
    "usage: recording_bench --tracks N --bits 16|24 [--secondary] [--seconds S<=60]\n"
    "                       [--speed X] [--dir PATH] [--max-mb MB] [--dd-mb MB] [--engine]\n"
    "                       [--blocks-per-write K] [--fastest]\n";

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "%s\n%s", problem, kUsage);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  answerHelp(argc, argv, kUsage);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--secondary" || flag == "--engine" || flag == "--fastest") {
      (flag == "--engine" ? options.engine : flag == "--fastest" ? options.fastest : options.secondary) = true;
      continue;
    }
    if (i + 1 >= argc) usage(("missing value for " + flag).c_str());
    const char* value = argv[++i];
    if (flag == "--tracks") options.tracks = std::atoi(value);
    else if (flag == "--bits") options.bits = std::atoi(value) == 16 ? BitDepth::int16 : BitDepth::int24;
    else if (flag == "--seconds") options.seconds = std::atof(value), options.secondsGiven = true;
    else if (flag == "--speed") options.speed = std::atof(value), options.speedGiven = true;
    else if (flag == "--dir") options.dir = value;
    else if (flag == "--max-mb") options.maxMegabytes = std::strtoull(value, nullptr, 10);
    else if (flag == "--dd-mb") options.ddMegabytes = std::strtoull(value, nullptr, 10);
    else if (flag == "--blocks-per-write") options.blocksPerWrite = std::strtoull(value, nullptr, 10);
    else usage(("unknown option " + flag).c_str());
  }
  if (options.tracks < 1 || options.tracks > 256) usage("--tracks must be 1 to 256");
  if (!(options.seconds > 0 && options.seconds <= kLongestSeconds)) usage("--seconds must be 0 to 60");
  if (!(options.speed >= 0.1 && options.speed <= 64)) usage("--speed must be 0.1 to 64");
  return options;
}

std::uint64_t plannedBytes(const Options& options) {
  const double perTrack = kSampleRate * options.speed * options.seconds * bytesPerSample(options.bits);
  return static_cast<std::uint64_t>(perTrack * options.tracks * (options.secondary ? 2 : 1));
}

std::uint64_t bytesUnder(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

struct Rig {
  Runtime runtime;
  FileCollisionLedger ledger;
  std::vector<std::shared_ptr<render::RingBuffer>> rings;
  std::vector<std::shared_ptr<TrackRecorder>> recorders;
  double ringSeconds = 0;  // creating (and prefaulting) every ring
};

void startAll(Rig& rig, const Options& options, const fs::path& work) {
  RecordingConfig config;
  config.bitDepth = options.bits;
  config.blocksPerWrite = options.blocksPerWrite;
  config.outputDirectory = work / "primary";
  if (options.secondary) {
    config.secondaryOutputDirectory = work / "secondary";
    config.secondaryFormat = AudioFileFormat::wav;
  }
  const FileNaming naming("{track}-{date}-{time}.{ext}", LocationConvention::defaultConvention(),
                          std::make_shared<CorrectedClock>());
  for (int i = 0; i < options.tracks; ++i) {
    const auto ringStart = Clock::now();
    auto ring = render::RingBuffer::make(static_cast<std::uint64_t>(3.0 * kSampleRate));
    rig.ringSeconds += std::chrono::duration<double>(Clock::now() - ringStart).count();
    Track track;
    track.id = static_cast<std::uint16_t>(i + 1);
    track.location = "BENCH";
    track.language = "xx";
    auto recorder = TrackRecorder::make(track.id, config, ring, naming, rig.ledger, rig.runtime.blocking());
    std::promise<void> started;
    asio::co_spawn(rig.runtime.control(), recorder->start(track),
                   [&started](std::exception_ptr failure) {
                     failure ? started.set_exception(failure) : started.set_value();
                   });
    started.get_future().get();
    rig.rings.push_back(std::move(ring));
    rig.recorders.push_back(std::move(recorder));
  }
}

struct FeedResult {
  std::uint64_t highWater = 0;    // most samples any consumer had unread
  std::vector<std::uint64_t> highWaterBySecond;  // the same, for each second of wall clock
  std::uint64_t latePeriods = 0;  // periods the producer itself started late
  double seconds = 0;
};

// Stands in for the audio thread: absolute deadlines, one block per ring.
FeedResult feed(Rig& rig, const Options& options) {
  std::vector<float> block(kFramesPerCallback);
  for (std::uint32_t i = 0; i < kFramesPerCallback; ++i) {
    block[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / kSampleRate));
  }
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kFramesPerCallback / kSampleRate / options.speed));
  const auto periods = static_cast<std::uint64_t>(options.seconds * kSampleRate * options.speed / kFramesPerCallback);
  FeedResult result;
  const auto start = Clock::now();
  auto deadline = start;
  for (std::uint64_t n = 0; n < periods; ++n) {
    for (const auto& ring : rig.rings) render::ringbuffer_write(ring->buffer, block.data(), kFramesPerCallback);
    const auto second = static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - start).count());
    if (result.highWaterBySecond.size() <= second) result.highWaterBySecond.resize(second + 1, 0);
    for (const auto& ring : rig.rings) {
      for (std::uint32_t consumer = 0; consumer < 2; ++consumer) {
        if (!render::ringbuffer_is_consumer_active(ring->buffer, consumer)) continue;
        const std::uint64_t unread = render::ringbuffer_read_available(ring->buffer, consumer);
        result.highWater = std::max(result.highWater, unread);
        result.highWaterBySecond[second] = std::max(result.highWaterBySecond[second], unread);
      }
    }
    deadline += period;
    if (Clock::now() > deadline + period) ++result.latePeriods;
    std::this_thread::sleep_until(deadline);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// The engine run writes 48 kHz of each track for `seconds` of audio.
int runEngine(Options options) {
  if (!options.secondsGiven) options.seconds = 30.0;
  if (!options.speedGiven) options.speed = 1.0;
  std::string pattern = (options.dir / "zx4-recording-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) usage("cannot create a folder under --dir");
  const fs::path work = pattern;
  const double perTrack = kSampleRate * options.seconds * bytesPerSample(options.bits);
  const auto needed = static_cast<std::uint64_t>(perTrack * options.tracks * (options.secondary ? 2 : 1));
  if (needed > (options.maxMegabytes << 20) || needed + needed / 4 > freeBytes(work)) {
    std::fprintf(stderr, "the run would write %llu MB: over --max-mb or the free space of %s\n",
                 static_cast<unsigned long long>(needed >> 20), work.c_str());
    fs::remove_all(work);
    return 1;
  }
  EngineRunOptions engine;
  engine.tracks = options.tracks;
  engine.bits = options.bits;
  engine.secondary = options.secondary;
  engine.seconds = options.seconds;
  engine.speed = options.speed;
  engine.work = work;
  const int status = runThroughEngine(engine);
  fs::remove_all(work);
  return status;
}

struct Measurement {
  FeedResult fed;
  std::uint64_t bytes = 0;
  double elapsed = 0;  // from the first block fed to the last file closed
  std::int64_t overruns = 0;
  std::uint64_t capacity = 0;
  double ringSeconds = 0;
  double megabytesPerSecond() const { return static_cast<double>(bytes) / 1e6 / elapsed; }
};

// One recording of every track into a fresh folder under `work`, removed after.
Measurement measureOnce(const Options& options, const fs::path& work) {
  const fs::path folder = work / "take";
  fs::create_directories(folder);
  Measurement measured;
  {
    Rig rig;
    rig.runtime.startControlThread();
    startAll(rig, options, folder);
    const auto started = Clock::now();
    measured.fed = feed(rig, options);
    for (const auto& recorder : rig.recorders) recorder->stop();
    measured.elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    for (const auto& recorder : rig.recorders) {
      measured.overruns += recorder->primary().overrunCount() + recorder->secondary().overrunCount();
    }
    measured.capacity = rig.rings.front()->capacity;
    measured.ringSeconds = rig.ringSeconds;
  }
  measured.bytes = bytesUnder(folder);
  fs::remove_all(folder);
  return measured;
}

// Where in the run the writers fell furthest behind.
void printFillBySecond(const Measurement& measured) {
  std::printf("each second ");
  for (const std::uint64_t unread : measured.fed.highWaterBySecond) {
    std::printf(" %.0f%%", 100.0 * static_cast<double>(unread) / static_cast<double>(measured.capacity));
  }
  std::printf(" of the ring at most\n");
}

void printOne(const Options& options, const Measurement& measured, double ddSpeed) {
  std::printf("tracks %d, %d bit, %s, speed %.2fx real time, %.1f s fed, %zu blocks per write\n", options.tracks,
              bitDepthValue(options.bits), options.secondary ? "with secondary" : "primary only", options.speed,
              measured.fed.seconds, options.blocksPerWrite);
  std::printf("written      %.1f MB in %.2f s: %.1f MB/s\n", static_cast<double>(measured.bytes) / 1e6,
              measured.elapsed, measured.megabytesPerSecond());
  std::printf("overruns     %lld\n", static_cast<long long>(measured.overruns));
  std::printf("high water   %llu of %llu samples (%.1f%% of the ring)\n",
              static_cast<unsigned long long>(measured.fed.highWater),
              static_cast<unsigned long long>(measured.capacity),
              100.0 * static_cast<double>(measured.fed.highWater) / static_cast<double>(measured.capacity));
  printFillBySecond(measured);
  std::printf("late periods %llu (producer behind its own schedule)\n",
              static_cast<unsigned long long>(measured.fed.latePeriods));
  std::printf("rings        %d of %llu samples created and prefaulted in %.1f ms\n", options.tracks,
              static_cast<unsigned long long>(measured.capacity), measured.ringSeconds * 1e3);
  if (ddSpeed > 0) {
    std::printf("dd           %.1f MB/s sequential; recording at %.1f%% of it\n", ddSpeed,
                100.0 * measured.megabytesPerSecond() / ddSpeed);
  } else {
    std::printf("dd           not measured\n");
  }
}

bool enoughSpace(const Options& options, const fs::path& work, std::uint64_t ddBytes) {
  const std::uint64_t needed = plannedBytes(options) + ddBytes;
  const std::uint64_t available = freeBytes(work);
  if (needed + needed / 4 <= available) return true;
  std::fprintf(stderr, "not enough free space in %s: need %llu MB, have %llu MB\n", work.c_str(),
               static_cast<unsigned long long>(needed >> 20), static_cast<unsigned long long>(available >> 20));
  return false;
}

// dd and ZX4 take turns at rising speeds; dd writes what the run will.
int runFastest(Options options, const fs::path& work) {
  std::optional<Measurement> best;
  double bestDd = 0;
  double bestSpeed = 0;
  const double first = options.speedGiven ? std::max(1.0, options.speed) : 1.0;
  for (double speed = first; speed <= 64; speed += 1) {
    options.speed = speed;
    if (plannedBytes(options) > (options.maxMegabytes << 20)) break;
    if (!enoughSpace(options, work, plannedBytes(options))) break;
    const std::uint64_t ddMegabytes = std::max<std::uint64_t>(plannedBytes(options) >> 20, 1);
    const double ddSpeed = ddWriteSpeed(work, ddMegabytes).value_or(0.0);
    const Measurement measured = measureOnce(options, work);
    std::printf("speed %5.1fx  %8.1f MB in %6.2f s  %7.1f MB/s  overruns %-5lld high water %5.1f%%  "
                "dd %7.1f MB/s  ratio %.2f\n",
                speed, static_cast<double>(measured.bytes) / 1e6, measured.elapsed, measured.megabytesPerSecond(),
                static_cast<long long>(measured.overruns),
                100.0 * static_cast<double>(measured.fed.highWater) / static_cast<double>(measured.capacity),
                ddSpeed, ddSpeed > 0 ? measured.megabytesPerSecond() / ddSpeed : 0.0);
    printFillBySecond(measured);
    std::fflush(stdout);
    if (measured.overruns > 0) break;
    best = measured;
    bestDd = ddSpeed;
    bestSpeed = speed;
  }
  if (!best) {
    std::printf("no speed ran without overruns\n");
    return 1;
  }
  options.speed = bestSpeed;
  std::printf("fastest feed with zero overruns:\n");
  printOne(options, *best, bestDd);
  return 0;
}

int run(Options options) {
  if (options.engine) return runEngine(std::move(options));
  std::string pattern = (options.dir / "zx4-recording-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) usage("cannot create a folder under --dir");
  const fs::path work = pattern;
  int status = 0;
  try {
    if (options.fastest) {
      status = runFastest(options, work);
    } else {
      const std::uint64_t limit = options.maxMegabytes << 20;
      if (plannedBytes(options) > limit) {
        options.seconds *= static_cast<double>(limit) / static_cast<double>(plannedBytes(options));
        std::printf("note: shortened to %.1f s to stay within %llu MB\n", options.seconds,
                    static_cast<unsigned long long>(options.maxMegabytes));
      }
      if (!enoughSpace(options, work, options.ddMegabytes << 20)) {
        fs::remove_all(work);
        return 1;
      }
      const double ddSpeed =
          options.ddMegabytes > 0 ? ddWriteSpeed(work, options.ddMegabytes).value_or(0.0) : 0.0;
      printOne(options, measureOnce(options, work), ddSpeed);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "recording failed: %s\n", error.what());
    status = 1;
  }
  fs::remove_all(work);
  return status;
}

}  // namespace
}  // namespace zx4::bench

int main(int argc, char** argv) {
  const zx4::CorrectedClock correctedClock;
  zx4::LogSinks logSinks(correctedClock);
  zx4::configureLogging(logSinks, zx4::LogLevel::warning, std::nullopt);
  return zx4::bench::run(zx4::bench::parse(argc, argv));
}
