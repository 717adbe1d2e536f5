// Live bus audio through the real zx4 binary: a temporary HOME, plain HTTP,
// the simulated interface, a private network namespace with only loopback.
// N clients listen on "/ws/audio/<bus>" (one bus, or spread over eight) for
// a while; each records every frame's timestamp and when it arrived.
//
// Per case it prints frames/s per client, drops (frames of its bus that other
// clients got and it did not), gaps (runs of such missing frames), latency
// from the ring write of the frame's last sample to its receipt by the
// client (ring_write_times.hpp says how the write is dated), the
// distribution's pass times (from the lines it logs per block of passes),
// the process's CPU share from /proc/<pid>/stat and its RSS growth over the
// window and over its second half. The last case adds one client that reads
// at half rate beside seven that keep up, to show it loses only its own
// frames.
//
// The window is timed on the steady clock, the one the server paces its
// rendering by: CPU share and frames/s are per steady second. Frames are
// picked and dated by their wall-clock stamps (window_clocks.hpp), and a
// case whose wall clock stepped gets a warning that its latencies are void.
//
// Usage: kUsage below (--help prints it).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listener.hpp"
#include "loop_clients.hpp"
#include "process_cpu.hpp"
#include "ring_write_times.hpp"
#include "support/api_server.hpp"
#include "usage.hpp"
#include "window_clocks.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: stream_bench [--seconds S] [--clients N[,N...]] [--zx4 PATH] [--client-threads]\n"
    "  S: 60 by default. N: only the cases with these client counts (the\n"
    "  slow-client case counts as N = 7), e.g. \"0,32\" to see the engine alone\n"
    "  beside 32 listeners, or to profile the server under one load. PATH: the\n"
    "  zx4 binary to measure instead of the one built beside the bench (e.g. an\n"
    "  older build, measured with the same bench). The clients that keep up\n"
    "  read on one event loop thread, as a browser's network thread serves its\n"
    "  tabs; --client-threads gives each a blocking thread instead. On loopback\n"
    "  the kernel charges a receiver's delivery and wake-up to the sending\n"
    "  thread, so a thread per client would charge the server a client wake-up\n"
    "  per write that a remote browser never costs it. The slow client always\n"
    "  reads on a thread of its own.\n";

using namespace zx4;
using namespace zx4::bench;
using Steady = std::chrono::steady_clock;

constexpr double kFramePeriodMicros = 1024.0 / 2.0 / 48000.0 * 1e6;  // 512 stereo frames

long rssKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Reads until `stop`, noting every frame.
void listen(const std::string& busId, Listener& listener, const std::atomic<bool>& stop) {
  test::WebSocketTestClient client("127.0.0.1", test::kApiPort);
  int status = 0;
  if (!client.open("/ws/audio/" + busId, {}, &status)) {
    listener.ended = true;
    std::fprintf(stderr, "upgrade refused: %d\n", status);
    return;
  }
  // The slow client reads on a schedule of one frame per two frame periods.
  const auto period = std::chrono::microseconds(static_cast<long>(2 * kFramePeriodMicros));
  auto next = std::chrono::steady_clock::now();
  while (!stop.load()) {
    // A read that fails or times out leaves the client closed.
    const auto bytes = client.read(std::chrono::milliseconds(5000));
    const std::uint64_t received = nowMicros();
    if (!bytes) {
      listener.ended = true;
      std::fprintf(stderr, "stream ended: close code %d\n", client.closeReceived().code);
      return;
    }
    listener.note(*bytes, received);
    if (!listener.slow) continue;
    next += period;
    std::this_thread::sleep_until(next);
  }
}

double percentile(std::vector<std::uint64_t>& values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[index]) / 1000.0;
}

struct Summary {
  double framesPerSecond = 0;  // mean per client that keeps up
  long drops = 0, gaps = 0;    // of the clients that keep up
  long slowDrops = 0;
  double slowRate = 0;  // frames the slow client read per second
  double slowLatency = 0;  // the oldest frame it read, milliseconds
  long ended = 0;  // clients refused or cut off
  long keepingUp = 0;
  int paceRestarts = 0;  // the most any bus's frames saw
  std::vector<std::uint64_t> latencies;
};

// Rates are per second of the steady clock, the server's pace.
Summary summarize(std::vector<Listener>& listeners, const WindowClocks& window) {
  const double seconds = window.steadySeconds();
  const double periodMicros = window.wallPeriodMicros(kFramePeriodMicros);
  std::map<int, std::set<std::uint64_t>> produced;  // every frame any client of the bus got
  for (const auto& listener : listeners) produced[listener.bus].insert(listener.timestamps.begin(), listener.timestamps.end());
  std::map<int, RingWriteTimes> writes;
  Summary summary;
  for (const auto& [bus, stamps] : produced) {
    const auto& written = writes.emplace(bus, RingWriteTimes(stamps, periodMicros, stampOf)).first->second;
    summary.paceRestarts = std::max(summary.paceRestarts, written.restarts());
  }
  for (auto& listener : listeners) {
    const auto& all = produced[listener.bus];
    const auto& written = writes.at(listener.bus);
    for (std::size_t i = 0; i < listener.timestamps.size(); ++i) {
      listener.latencies.push_back(written.latencyOf(listener.timestamps[i], listener.receipts[i]));
    }
    const std::set<std::uint64_t> got(listener.timestamps.begin(), listener.timestamps.end());
    long missing = 0, runs = 0;
    bool inRun = false;
    for (const auto stamp : all) {
      const bool lost = got.count(stamp) == 0;
      missing += lost ? 1 : 0;
      runs += (lost && !inRun) ? 1 : 0;
      inRun = lost;
    }
    summary.ended += listener.ended ? 1 : 0;
    if (listener.slow) {
      summary.slowDrops += missing;
      summary.slowRate = static_cast<double>(listener.readInWindow) / seconds;
      summary.slowLatency = percentile(listener.latencies, 1.0);
      continue;
    }
    summary.framesPerSecond += static_cast<double>(got.size()) / seconds;
    ++summary.keepingUp;
    summary.drops += missing;
    summary.gaps += runs;
    summary.latencies.insert(summary.latencies.end(), listener.latencies.begin(), listener.latencies.end());
  }
  return summary;
}

// The largest step between frames of one bus, in milliseconds.
double largestStep(const std::vector<Listener>& listeners) {
  std::map<int, std::set<std::uint64_t>> produced;
  for (const auto& listener : listeners) produced[listener.bus].insert(listener.timestamps.begin(), listener.timestamps.end());
  std::uint64_t largest = 0;
  for (const auto& [bus, stamps] : produced) {
    for (auto it = stamps.begin(); it != stamps.end() && std::next(it) != stamps.end(); ++it) {
      largest = std::max(largest, stampOf(*std::next(it)) - stampOf(*it));
    }
  }
  return static_cast<double>(largest) / 1000.0;
}

// Listeners of the previous case leave when the server notices their
// sockets closed; the server holds at most 128 WebSocket sessions.
void waitForNoListeners(test::APIServer& server) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const auto answer = server.request("GET", "/api/audio/streams");
    if (answer.status == 200 && nlohmann::json::parse(answer.body)["totalClients"] == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "listeners of the previous case are still registered\n");
}

long loggedOverruns(const test::APIServer& server) {
  const std::string log = server.debugLog();
  long overruns = 0;
  for (auto at = log.find("Audio overrun"); at != std::string::npos; at = log.find("Audio overrun", at + 1)) ++overruns;
  return overruns;
}

// The distribution logs its pass times per block of passes: the block's
// median, 99th percentile and longest, in microseconds.
struct PassBlock {
  long p50 = 0, p99 = 0, max = 0;
};

std::vector<PassBlock> loggedPassBlocks(const test::APIServer& server) {
  const std::string log = server.debugLog();
  const std::string marker = "Audio distribution pass time over ";
  std::vector<PassBlock> blocks;
  for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    PassBlock block;
    long passes = 0;
    if (std::sscanf(log.c_str() + at + marker.size(), "%ld passes: p50 %ld us, p99 %ld us, max %ld us", &passes,
                    &block.p50, &block.p99, &block.max) == 4) {
      blocks.push_back(block);
    }
  }
  return blocks;
}

// Over the blocks logged in the window: the median of their medians, the
// largest 99th percentile and the longest pass; "—" when none was logged.
std::string passTimes(const std::vector<PassBlock>& blocks, std::size_t from) {
  if (blocks.size() <= from) return "— | — | —";
  std::vector<long> medians;
  long p99 = 0, longest = 0;
  for (std::size_t i = from; i < blocks.size(); ++i) {
    medians.push_back(blocks[i].p50);
    p99 = std::max(p99, blocks[i].p99);
    longest = std::max(longest, blocks[i].max);
  }
  std::sort(medians.begin(), medians.end());
  return std::to_string(medians[medians.size() / 2]) + " | " + std::to_string(p99) + " | " + std::to_string(longest);
}

// Every client a blocking thread of its own, or (oneLoop) the clients that
// keep up on one event loop thread (loop_clients.hpp).
void startClients(const std::vector<std::string>& buses, std::vector<Listener>& listeners, bool oneLoop,
                  const std::atomic<bool>& stop, std::vector<std::thread>& threads) {
  std::vector<LoopClient> onLoop;
  for (auto& listener : listeners) {
    const std::string& busId = buses[static_cast<std::size_t>(listener.bus)];
    if (oneLoop && !listener.slow) {
      onLoop.push_back({busId, &listener});
      continue;
    }
    threads.emplace_back([&busId, &listener, &stop] { listen(busId, listener, stop); });
  }
  if (onLoop.empty()) return;
  threads.emplace_back([onLoop, &stop] { listenOnOneLoop(onLoop, test::kApiPort, stop); });
}

// Returns the wall clock's time per steady second over the case's window.
double runCase(test::APIServer& server, const std::vector<std::string>& buses, int clients, int busCount, bool withSlow,
             double seconds, bool oneLoop) {
  waitForNoListeners(server);
  std::vector<Listener> listeners(static_cast<std::size_t>(clients + (withSlow ? 1 : 0)));
  for (std::size_t i = 0; i < listeners.size(); ++i) listeners[i].bus = static_cast<int>(i % static_cast<std::size_t>(busCount));
  if (withSlow) listeners.back().slow = true;
  for (auto& listener : listeners) listener.reserve(seconds + 10);
  // Two seconds to connect and settle before the window opens.
  const auto settled = Steady::now() + std::chrono::seconds(2);
  const auto windowLength = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  startClients(buses, listeners, oneLoop, stop, threads);
  const pid_t pid = server.process().pid();
  std::this_thread::sleep_until(settled);
  WindowClocks window;
  window.open();
  const long overrunsBefore = loggedOverruns(server);
  const std::size_t passBlocksBefore = loggedPassBlocks(server).size();
  const double cpuBefore = processCpuSeconds(pid);
  const long rssBefore = rssKilobytes(pid);
  // Growth that settles shows in the first half of the window only.
  std::this_thread::sleep_until(window.steadyOpen + windowLength / 2);
  const long rssMiddle = rssKilobytes(pid);
  std::this_thread::sleep_until(window.steadyOpen + windowLength);
  const double cpuAfter = processCpuSeconds(pid);
  window.close();
  const double cpu = (cpuAfter - cpuBefore) / window.steadySeconds() * 100.0;
  const long rssAfter = rssKilobytes(pid);
  const long rssGrowth = rssAfter - rssBefore;
  const long rssLateGrowth = rssAfter - rssMiddle;
  const long overruns = loggedOverruns(server) - overrunsBefore;
  const std::string passes = passTimes(loggedPassBlocks(server), passBlocksBefore);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames of the window still in flight
  stop = true;
  for (auto& thread : threads) thread.join();

  for (auto& listener : listeners) listener.keepWindow(window.wallOpen, window.wallClose);
  Summary summary = summarize(listeners, window);
  if (summary.keepingUp > 0) summary.framesPerSecond /= static_cast<double>(summary.keepingUp);
  const double step = largestStep(listeners);
  std::vector<std::uint64_t>& latencies = summary.latencies;
  const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
  const double maximum = latencies.empty() ? 0 : static_cast<double>(latencies.back()) / 1000.0;
  std::printf("| %d | %d | %s | %ld | %.1f | %ld | %ld | %ld | %.2f | %.2f | %.2f | %.1f | %s | %.2f %% | %+ld kB | %+ld kB |",
              clients, busCount, withSlow ? "yes" : "no", summary.ended, summary.framesPerSecond, summary.drops,
              summary.gaps, overruns, p50, p99, maximum, step, passes.c_str(), cpu, rssGrowth, rssLateGrowth);
  if (withSlow) {
    std::printf(" slow client read %.1f frames/s, lost %ld, oldest frame %.0f ms", summary.slowRate, summary.slowDrops,
                summary.slowLatency);
  }
  std::printf("\n");
  if (window.wallClockStepped()) {
    std::printf("warning: over this window the wall clock moved %.3f s per steady second (a step or a hard slew); "
                "the latency figures of this case are not valid\n",
                window.wallPerSteady());
  }
  if (summary.paceRestarts > 0) {
    std::printf("note: the render thread's pace restarted %d time(s) in this window (it fell more than ten buffers "
                "behind: the machine stalled); latencies are dated from each restart on\n",
                summary.paceRestarts);
  }
  std::fflush(stdout);
  return window.wallPerSteady();
}

// A bus with a browser consumer, so it streams.
std::string streamedBus(test::APIServer& server, int index) {
  const auto bus = server.request("POST", "/api/buses", R"({"name":"Bench )" + std::to_string(index) + R"("})");
  const std::string id = nlohmann::json::parse(bus.body)["id"];
  const std::string consumer =
      R"({"name":"Tab","type":"websocketPcm","config":{"clientId":"bench)" + std::to_string(index) + R"("}})";
  const auto made = server.request("POST", "/api/buses/" + id + "/consumers", consumer);
  if (made.status != 201) std::fprintf(stderr, "consumer on bus %d: %d %s\n", index, made.status, made.body.c_str());
  return id;
}

// "0,32": the cases with 0 or 32 clients.
std::set<int> clientCounts(const std::string& list) {
  std::set<int> counts;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) counts.insert(std::stoi(item));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  zx4::bench::answerHelp(argc, argv, kUsage);
  double seconds = 60;
  std::set<int> only;  // empty: every case
  bool oneLoop = true;
  test::APIServer::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--client-threads") == 0) oneLoop = false;
    if (std::strcmp(argv[i], "--client-loop") == 0) oneLoop = true;  // the default, named by older runs
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--clients") == 0) only = clientCounts(argv[i + 1]);
    // The shell becomes that binary (same process) and drops the built one's path.
    if (std::strcmp(argv[i], "--zx4") == 0) options.launcher = {"/bin/sh", "-c", "exec \"$0\"", argv[i + 1]};
  }
  const auto wanted = [&only](int clients) { return only.empty() || only.contains(clients); };
  // Every listener comes from 127.0.0.1: the share of one address is the
  // whole cap, as behind a reverse proxy.
  options.environment.push_back("ZX4_MAX_CONNECTIONS_PER_ADDRESS=512");
  if (!test::enterPrivateNetworkOnce()) {
    std::fprintf(stderr, "no private network namespace on this system\n");
    return 1;
  }
  test::APIServer server;
  if (!server.start(options)) {
    std::fprintf(stderr, "zx4 did not start\n");
    return 1;
  }
  std::vector<std::string> buses;
  for (int i = 0; i < 8; ++i) buses.push_back(streamedBus(server, i + 1));
  std::printf("%.0f s per case, zx4 pid %d, clients %s\n\n", seconds, static_cast<int>(server.process().pid()),
              oneLoop ? "on one event loop thread" : "on a blocking thread each");
  std::printf("| clients | buses | slow client | cut off | frames/s per client | drops | gaps | ring overruns | latency p50 ms | p99 ms | "
              "max ms | largest step ms | pass p50 µs | pass p99 µs | pass max µs | process CPU | RSS growth | of it in the second half |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> clockRates;
  for (const int clients : {0, 1, 8, 32, 128}) {  // 0: the engine alone
    if (wanted(clients)) clockRates.push_back(runCase(server, buses, clients, 1, false, seconds, oneLoop));
  }
  for (const int clients : {8, 32, 128}) {
    if (wanted(clients)) clockRates.push_back(runCase(server, buses, clients, 8, false, seconds, oneLoop));
  }
  if (wanted(7)) clockRates.push_back(runCase(server, buses, 7, 1, true, seconds, oneLoop));
  std::printf("\nring overruns logged by the distribution over the whole run: %ld\n", loggedOverruns(server));
  if (clockRates.empty()) return 0;
  const auto [slowest, fastest] = std::minmax_element(clockRates.begin(), clockRates.end());
  std::printf("wall-clock seconds per steady second over the windows: %.5f to %.5f\n", *slowest, *fastest);
  return 0;
}
