// zx4 on a JACK 2 server beside jack_rec, the recorder JACK 2 ships, both
// recording the same capture ports of one dummy server at the same time.
//
// The "record" case: a dummy server of 64 capture ports (48 kHz, 256
// frames), the real zx4 binary (temporary HOME, plain HTTP, a private
// network namespace with only loopback) on it with 64 tracks on inputs
// 1–64, armed and recording a take (24 bit, one file per track), and
// jack_rec recording the same 64 ports into one 24-bit file. Over the window
// it prints each recorder's process CPU (utime + stime from /proc/<pid>/stat)
// as a share of one core, in all and per recorded channel, and the xruns:
// the server's own, counted by a small client of ours through its xrun
// callback, zx4's as its diagnostics route counts them, the server's lines
// about a client that did not finish its cycle in time (which name the
// client), and what jack_rec wrote.
//
// The "callback" case: a dummy server of 512 capture ports, zx4 alone on it
// metering all 512 inputs and recording 256 tracks (its most) on inputs
// 1–256. It prints zx4's render callback as a share of the period, as zx4
// itself times it: the last callback's duration read from "/api/stats" four
// times a second (median, 99th percentile, largest reading) and the longest
// callback of the window (reset as the window opens), and the CPU time of
// zx4's JACK process thread ("JackCycle", from its schedstat) over the
// window, as a share of the wall time, which is its mean share of each
// period: the callback with the port-buffer look-ups and libjack's own work
// around it, which zx4's timing leaves out. The server's DSP load
// (jack_cpu_load: every client's process callback and the server's own
// cycle, over the period) is printed beside it as a second figure.
//
// The dummy capture ports play silence; what is measured is the recording,
// which costs the same whatever the samples are.
//
// Usage: kUsage below (--help prints it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "jack_rec.hpp"
#include "jack_server_log.hpp"
#include "machine_readings.hpp"
#include "process_cpu.hpp"
#include "settings/global_settings.hpp"
#include "support/api_server.hpp"
#include "support/jack_server.hpp"
#include "usage.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: jack_bench [--seconds S] [--case record|callback] [--realtime]\n"
    "  S: the window, 60 by default. Without --case, both cases in turn.\n"
    "  Pin it with taskset: the servers, zx4 and jack_rec inherit the cores.\n"
    "  The servers run without real-time scheduling (as the JACK test servers\n"
    "  do), so on a loaded machine the server's own cycles begin late and\n"
    "  every client sees xruns; --realtime puts the server and every client's\n"
    "  process thread on the real-time scheduler, as a production server runs.\n";

using namespace zx4;
using nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::allowedCores;
using bench::busiestThreads;
using bench::everyCaptureConnected;
using bench::JackRec;
using bench::loadAverage;
using bench::mean;
using bench::percentile;
using bench::serverXrunSummary;
using bench::threadCpuSeconds;

constexpr unsigned kRate = 48000;
constexpr unsigned kPeriod = 256;
constexpr double kPeriodMs = 1000.0 * kPeriod / kRate;
constexpr auto kSettle = 3s;
constexpr auto kReadingInterval = 250ms;

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto end = Steady::now() + limit;
  while (!condition()) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A HOME that records into itself, without time synchronisation, with the
// engine starting at boot on the JACK server.
void seedHome(const test::APIServer& server, const std::string& jackName) {
  GlobalSettingsFile settings;
  settings.settings.sync.ntpEnabled = false;
  settings.settings.recording.primaryPath = (server.home() / "Recordings").string();
  settings.settings.recording.secondaryPath.reset();
  std::ofstream(server.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  const std::string uid = "jack:" + jackName;
  std::ofstream(server.home() / ".zx4" / "audio-config.json")
      << R"({"version":1,"config":{"sampleRate":)" << kRate << R"(,"bufferSize":)" << kPeriod
      << R"(,"inputDeviceUID":")" << uid << R"(","outputDeviceUID":")" << uid << R"("}})";
}

json getJson(test::APIServer& server, const std::string& target) {
  const auto answer = server.request("GET", target);
  return json::parse(answer.body, nullptr, false);
}

// Tracks 1..count on inputs 1..count, armed, then each take started by hand.
bool recordTakes(test::APIServer& server, int count) {
  for (int id = 1; id <= count; ++id) {
    if (server.request("POST", "/api/tracks/create").status != 201) return false;
  }
  if (server.request("POST", "/api/hw-labels/detect?mode=replace").status != 201) return false;
  if (server.request("PATCH", "/api/tracks/one-to-one").status != 200) return false;
  for (int id = 1; id <= count; ++id) {
    if (server.request("PATCH", "/api/tracks/" + std::to_string(id) + "?trackState=1").status != 200) return false;
  }
  for (int id = 1; id <= count; ++id) {
    const auto started = server.request("POST", "/api/recording/start/" + std::to_string(id));
    if (started.status != 200) {
      std::fprintf(stderr, "track %d did not start: %d %s\n", id, started.status, started.body.c_str());
      return false;
    }
  }
  return waitUntil([&] { return getJson(server, "/api/recording/stats").value("recordingRecorders", 0) == count; });
}

// What the window reads of zx4, at its opening and its close.
struct Zx4Counters {
  double cpu = 0;
  long xruns = 0, budgetOverruns = 0, sampleTimeGaps = 0;
  long samplesWritten = 0, recorderOverruns = 0;
};

Zx4Counters readZx4(test::APIServer& server) {
  Zx4Counters counters;
  counters.cpu = bench::processCpuSeconds(server.process().pid());
  const auto diagnostics = getJson(server, "/api/engine/diagnostics");
  if (diagnostics.is_object()) {
    counters.xruns = diagnostics["xruns"].value("total", 0L);
    counters.budgetOverruns = diagnostics["xruns"].value("budgetOverruns", 0L);
    counters.sampleTimeGaps = diagnostics["xruns"].value("sampleTimeGaps", 0L);
  }
  const auto recording = getJson(server, "/api/recording/stats");
  if (recording.is_object()) {
    counters.samplesWritten = recording.value("totalSamplesWritten", 0L);
    counters.recorderOverruns = recording.value("totalOverruns", 0L);
  }
  return counters;
}

// zx4's callback readings and the server's DSP load, taken through the window.
struct Readings {
  std::vector<double> callbackMs;
  std::vector<double> dspLoad;
};

std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

void printCallback(const Readings& readings, double longestMs) {
  std::printf("zx4 render callback, share of the %.2f ms period (%zu readings of the last callback): mean %.2f %%, "
              "median %.2f %%, p99 %.2f %%, largest reading %.2f %%; longest callback of the window %.3f ms = %.2f %%\n",
              kPeriodMs, readings.callbackMs.size(), mean(readings.callbackMs) / kPeriodMs * 100,
              percentile(readings.callbackMs, 0.5) / kPeriodMs * 100,
              percentile(readings.callbackMs, 0.99) / kPeriodMs * 100,
              percentile(readings.callbackMs, 1.0) / kPeriodMs * 100, longestMs, longestMs / kPeriodMs * 100);
  std::printf("server DSP load (jack_cpu_load, %zu readings): mean %.2f %%, median %.2f %%, largest %.2f %%\n",
              readings.dspLoad.size(), mean(readings.dspLoad), percentile(readings.dspLoad, 0.5), percentile(readings.dspLoad, 1.0));
}

// A dummy server of `capture` ports, a small client of ours on it that
// counts the server's xruns, and zx4 on it recording `tracks` takes.
class Rig {
 public:
  Rig(unsigned capture, bool realtime)
      : jack_({.rate = kRate, .period = kPeriod, .capture = capture, .playback = 8, .realtime = realtime}) {}

  // False, having said why, when any part did not come up.
  bool start(unsigned capture, int tracks) {
    if (!jack_.ready()) {
      std::fprintf(stderr, "the JACK server did not start:\n%s\n", jack_.log().c_str());
      return false;
    }
    observer_ = std::make_unique<test::JackTestClient>(jack_.name());
    seedHome(server_, jack_.name());
    const bool running =
        observer_->connected() &&
        server_.start({.runEngine = false, .environment = {"ZX4_JACK_SERVER=" + jack_.name()}}) && waitUntil([&] {
          const auto engine = getJson(server_, "/api/engine/config");
          return engine.value("running", false) && engine.value("inputChannelCount", 0u) == capture;
        }) &&
        recordTakes(server_, tracks);
    if (!running) {
      const std::string log = server_.debugLog();
      std::fprintf(stderr, "zx4 is not recording on the server; its log ends:\n%s\n",
                   log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    }
    return running;
  }

  test::JackServer& jack() { return jack_; }
  jack_client_t* observer() { return observer_->client(); }
  long serverXruns() const { return observer_->xruns(); }
  test::APIServer& server() { return server_; }
  pid_t zx4() { return server_.process().pid(); }

 private:
  test::JackServer jack_;
  std::unique_ptr<test::JackTestClient> observer_;
  test::APIServer server_;
};

// What a window reads of the rig as it opens and as it closes, and the
// readings taken through it.
struct Window {
  std::string loadBefore, loadAfter;
  std::size_t logFrom = 0;
  long serverXruns = 0;
  Zx4Counters before, after;
  std::map<std::string, double> threadsBefore, threadsAfter;
  Steady::time_point opened;
  double seconds = 0;
  double longestMs = 0;
  Readings readings;

  void open(Rig& rig) {
    loadBefore = loadAverage();
    logFrom = rig.jack().log().size();
    serverXruns = rig.serverXruns();
    rig.server().request("POST", "/api/stats/reset");
    before = readZx4(rig.server());
    threadsBefore = threadCpuSeconds(rig.zx4());
    opened = Steady::now();
  }
  void takeReadings(Rig& rig, double length) {
    const auto until = opened + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(length));
    for (auto next = Steady::now(); next < until; next += kReadingInterval) {
      std::this_thread::sleep_until(next);
      const auto stats = getJson(rig.server(), "/api/stats");
      if (stats.is_object() && stats.contains("cpu")) {
        readings.callbackMs.push_back(stats["cpu"].value("lastCallbackMs", 0.0));
      }
      readings.dspLoad.push_back(jack_cpu_load(rig.observer()));
    }
    std::this_thread::sleep_until(until);
  }
  void close(Rig& rig) {
    threadsAfter = threadCpuSeconds(rig.zx4());
    after = readZx4(rig.server());
    seconds = std::chrono::duration<double>(Steady::now() - opened).count();
    serverXruns = rig.serverXruns() - serverXruns;
    longestMs = getJson(rig.server(), "/api/stats")["cpu"].value("maxCallbackMs", 0.0);
    loadAfter = loadAverage();
  }

  double zx4Share() const { return (after.cpu - before.cpu) / seconds * 100; }
  double threadShare(const std::string& name) const {
    const auto earlier = threadsBefore.find(name);
    const auto later = threadsAfter.find(name);
    if (later == threadsAfter.end()) return 0;
    return (later->second - (earlier == threadsBefore.end() ? 0.0 : earlier->second)) / seconds * 100;
  }
  double zx4FramesPerSecond(int tracks) const {
    return static_cast<double>(after.samplesWritten - before.samplesWritten) / tracks / seconds;
  }
  void printHeading() const {
    std::printf("window %.1f s, load average %s at its opening, %s at its close\n\n", seconds, loadBefore.c_str(),
                loadAfter.c_str());
  }
  void printXrunsAndCallback(Rig& rig) const {
    std::printf("xruns in the window: server %ld (our client's xrun callback); zx4 diagnostics: xruns %ld, "
                "budget overruns %ld, sample-time gaps %ld; zx4 recorder overruns %ld\n",
                serverXruns, after.xruns - before.xruns, after.budgetOverruns - before.budgetOverruns,
                after.sampleTimeGaps - before.sampleTimeGaps, after.recorderOverruns - before.recorderOverruns);
    std::printf("%s", serverXrunSummary(rig.jack().log(), logFrom).c_str());
    printCallback(readings, longestMs);
    std::printf("zx4's JACK process thread (JackCycle, schedstat): %.2f %% of the window = mean share of the period\n",
                threadShare("JackCycle"));
  }
};

int runRecordCase(double seconds, bool realtime) {
  constexpr unsigned kChannels = 64;
  std::printf("\n## record: %u capture ports, zx4 and jack_rec each recording all of them, %.0f s window\n\n", kChannels,
              seconds);
  Rig rig(kChannels, realtime);
  if (!rig.start(kChannels, kChannels)) return 1;
  const auto folder = std::filesystem::temp_directory_path() / ("zx4-jack-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto recFile = folder / "jack_rec.wav";
  const int recSeconds = static_cast<int>(seconds) + static_cast<int>(kSettle.count()) + 10;
  JackRec rec(rig.jack().name(), recFile, recSeconds, kChannels);
  if (!waitUntil([&] { return everyCaptureConnected(rig.observer(), kChannels, 2); }, 30s)) {
    std::fprintf(stderr, "jack_rec did not connect to every port:\n%s\n", rec.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(kSettle);

  Window window;
  window.open(rig);
  const double recCpuBefore = bench::processCpuSeconds(rec.pid());
  const auto recThreadsBefore = threadCpuSeconds(rec.pid());
  const auto recBytesBefore = sizeOf(recFile);
  window.takeReadings(rig, seconds);
  const double recCpuAfter = bench::processCpuSeconds(rec.pid());
  const auto recThreadsAfter = threadCpuSeconds(rec.pid());
  const auto recBytesAfter = sizeOf(recFile);
  window.close(rig);

  const double recShare = (recCpuAfter - recCpuBefore) / window.seconds * 100;
  window.printHeading();
  std::printf("| recorder | process CPU, %% of a core | per recorded channel | recorded frames/s per channel |\n"
              "|---|---|---|---|\n");
  std::printf("| zx4 (64 mono files) | %.2f %% | %.4f %% | %.0f |\n", window.zx4Share(), window.zx4Share() / kChannels,
              window.zx4FramesPerSecond(kChannels));
  // jack_rec's file grows by 3 bytes a sample, interleaved.
  std::printf("| jack_rec (one 64-channel file) | %.2f %% | %.4f %% | %.0f |\n\n", recShare, recShare / kChannels,
              static_cast<double>(recBytesAfter - recBytesBefore) / 3.0 / kChannels / window.seconds);
  std::printf("zx4's busiest threads: %s\njack_rec's: %s\n\n",
              busiestThreads(window.threadsBefore, window.threadsAfter, window.seconds).c_str(),
              busiestThreads(recThreadsBefore, recThreadsAfter, window.seconds).c_str());
  window.printXrunsAndCallback(rig);

  rig.server().request("POST", "/api/recording/stop-all");
  const auto recEnded = rec.wait(std::chrono::seconds(recSeconds + 30));
  std::printf("jack_rec ended with %s; it wrote:\n%s\n",
              recEnded ? ("status " + std::to_string(*recEnded)).c_str() : "nothing yet (still running)",
              rec.output().c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

int runCallbackCase(double seconds, bool realtime) {
  constexpr unsigned kChannels = 512;
  constexpr int kTracks = 256;
  std::printf("\n## callback: %u capture ports metered, %d tracks recording, zx4 alone, %.0f s window\n\n", kChannels,
              kTracks, seconds);
  Rig rig(kChannels, realtime);
  if (!rig.start(kChannels, kTracks)) return 1;
  std::this_thread::sleep_for(kSettle);
  Window window;
  window.open(rig);
  window.takeReadings(rig, seconds);
  window.close(rig);
  window.printHeading();
  std::printf("zx4 process CPU %.2f %% of a core (%.4f %% per recorded channel), recorded frames/s per track %.0f\n",
              window.zx4Share(), window.zx4Share() / kTracks, window.zx4FramesPerSecond(kTracks));
  std::printf("zx4's busiest threads: %s\n",
              busiestThreads(window.threadsBefore, window.threadsAfter, window.seconds).c_str());
  window.printXrunsAndCallback(rig);
  rig.server().request("POST", "/api/recording/stop-all");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zx4::bench::answerHelp(argc, argv, kUsage);
  double seconds = 60;
  std::string only;
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--realtime") == 0) realtime = true;
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
  }
  if (!test::enterPrivateNetworkOnce()) {
    std::fprintf(stderr, "no private network namespace on this system\n");
    return 1;
  }
  std::printf("jack_bench on core(s) %s, dummy servers at %u Hz, %u frames a period, %s\n", allowedCores().c_str(),
              kRate, kPeriod, realtime ? "real-time scheduling" : "no real-time scheduling");
  std::fflush(stdout);
  int status = 0;
  if (only.empty() || only == "record") status |= runRecordCase(seconds, realtime);
  std::fflush(stdout);
  if (only.empty() || only == "callback") status |= runCallbackCase(seconds, realtime);
  return status;
}
