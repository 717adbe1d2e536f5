// Small JSON requests per second through the whole frame: one io thread,
// keep-alive connections, each request parsed, passed through the middleware
// to a trivial handler on the control strand and answered. The load comes
// from lean event-driven clients (load_client.hpp: one epoll loop per client
// core over raw sockets, a precomputed request): each connection sends its
// next request when the answer to the previous one is in (16 at a time in
// the pipelined case only).
//
// The static-file cases fetch a small UI file (answered from the cache on the
// io thread) and report the server's CPU time per request: the process's CPU
// time less the client threads' own. When nginx is installed, the same
// clients fetch the same file from it in the same run (one worker process)
// and its CPU time per request is printed beside ours; otherwise the bench
// says that there is no reference.
//
// Given two cores or more (taskset), the server's threads (io thread,
// control strand, blocking pool) and nginx run on the first one and one
// client thread on each of the others, so that the two sides do not take turns on
// one core and the server's figures are its own.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/runtime/runtime.hpp"
#include "server/http_server.hpp"
#include "server/static_file_server.hpp"
#include "load_client.hpp"
#include "process_cpu.hpp"

namespace {

using namespace zx4;
using tcp = asio::ip::tcp;

constexpr const char* kStaticTarget = "/app.js";
constexpr const char* kControlStaticTarget = "/api/bench-app.js";

// A small UI folder: index.html and a 2 KiB script.
std::filesystem::path uiFolder() {
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() / ("zx4-http-bench-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::ofstream(path / "index.html") << "<!doctype html><title>bench</title>";
    std::ofstream(path / "app.js") << std::string(2048, 'x');
    return path;
  }();
  return folder;
}

// The cores the bench may use, split into the server's and the clients'.
struct CoreSplit {
  cpu_set_t server{};
  cpu_set_t clients{};
  bool split = false;
};

CoreSplit& cores() {
  static CoreSplit split = [] {
    CoreSplit result;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2) return result;
    CPU_ZERO(&result.server);
    CPU_ZERO(&result.clients);
    bool first = true;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      CPU_SET(cpu, first ? &result.server : &result.clients);
      first = false;
    }
    result.split = true;
    return result;
  }();
  return split;
}

std::string coreList(const cpu_set_t& set) {
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(cpu);
  }
  return text;
}

void pinCallingThread(const cpu_set_t& set) {
  if (cores().split) ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set);
}

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One server for the whole run: a runtime with a single io thread.
class BenchServer {
 public:
  BenchServer() : runtime_(Runtime::Options{1, 2}) {
    runtime_.startControlThread();
    HTTPServer::Options options;
    options.hostname = "127.0.0.1";
    options.port = 0;
    auto files = std::make_shared<const StaticFileServer>(uiFolder());
    options.staticFiles = files;
    options.auditDirectory = std::filesystem::temp_directory_path() / "zx4-http-bench-audit";
    options.resolveTls = [] { return std::optional<HTTPSPair>{}; };
    // Every client comes from 127.0.0.1: the share of one address is the
    // whole cap, as behind a reverse proxy.
    options.limits.maxConnectionsPerAddress = options.limits.maxConnections;
    options.mountRoutes = [this, files](HTTPRouter& router, WebSocketRouter&) {
      router.get("/api/bench", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
        co_return HTTPResponse::json(HTTPStatuses::ok, R"({"ok":true,"value":42})");
      });
      router.get("/api/bench-plain", [](HTTPRequest&) {
        return HTTPResponse::json(HTTPStatuses::ok, R"({"ok":true,"value":42})");
      });
      // The same file the way every UI file used to be served: a hop to the
      // control strand, then the blocking pool reads it from the disk.
      router.get(kControlStaticTarget, [this, files](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
        auto read = [files] { return files->serve(kStaticTarget); };
        co_return co_await runtime_.blocking().run(std::move(read));
      });
    };
    std::promise<unsigned short> listening;
    options.onListening = [&](const std::vector<unsigned short>& ports) { listening.set_value(ports.front()); };
    server_ = std::make_unique<HTTPServer>(runtime_, std::move(options));
    asio::co_spawn(runtime_.control(), server_->run(), asio::detached);
    port_ = listening.get_future().get();
  }
  unsigned short port() const { return port_; }

 private:
  Runtime runtime_;
  std::unique_ptr<HTTPServer> server_;
  unsigned short port_ = 0;
};

BenchServer& server() {
  static BenchServer instance;
  return instance;
}

// Sends `total` requests for `target` over `connections` keep-alive
// connections to `port` from the client cores.
bench::LoadResult drive(long total, int connections, int depth, unsigned short port, const std::string& target) {
  bench::LoadPlan plan;
  plan.port = port;
  plan.target = target;
  plan.connections = connections;
  plan.depth = depth;
  plan.requests = total;
  plan.cores = cores().clients;
  return bench::driveLoad(plan);
}

// A figure is only worth printing when every connection got all its answers.
bool allAnswered(benchmark::State& state, const bench::LoadResult& result) {
  if (result.failures == 0) return true;
  state.SkipWithError("connections broke off: the figure would not be the server's");
  return false;
}

// Drives `perIteration` requests per iteration against our server and
// records its CPU time per request (the process's less the clients') and the
// clients' own.
void measureServer(benchmark::State& state, long perIteration, int depth, const std::string& target) {
  const auto connections = static_cast<int>(state.range(0));
  double serverCpu = 0;
  double clientCpu = 0;
  for (auto _ : state) {
    const double before = processCpuSeconds();
    const auto load = drive(perIteration, connections, depth, server().port(), target);
    if (!allAnswered(state, load)) return;
    serverCpu += processCpuSeconds() - before - load.cpuSeconds;
    clientCpu += load.cpuSeconds;
  }
  const double requests = static_cast<double>(state.iterations() * perIteration);
  state.SetItemsProcessed(state.iterations() * perIteration);
  state.counters["server_cpu_us_per_request"] = serverCpu / requests * 1e6;
  state.counters["client_cpu_us_per_request"] = clientCpu / requests * 1e6;
}

constexpr long kJsonPerIteration = 20'000;

// The trivial JSON route as a coroutine handler on the control strand.
void KeepAliveJSONRequests(benchmark::State& state) { measureServer(state, kJsonPerIteration, 1, "/api/bench"); }
BENCHMARK(KeepAliveJSONRequests)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same answer from a plain handler on the control strand.
void KeepAliveJSONRequestsPlainHandler(benchmark::State& state) {
  measureServer(state, kJsonPerIteration, 1, "/api/bench-plain");
}
BENCHMARK(KeepAliveJSONRequestsPlainHandler)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void PipelinedJSONRequests(benchmark::State& state) { measureServer(state, 50'000, 16, "/api/bench"); }
BENCHMARK(PipelinedJSONRequests)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// nginx serving the same folder with one worker, in the foreground, on its
// own loopback port; absent when nginx is not installed.
class NginxReference {
 public:
  static constexpr unsigned short kPort = 18081;
  static std::optional<std::string> binary() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
      if (::access(candidate, X_OK) == 0) return candidate;
    }
    return std::nullopt;
  }
  explicit NginxReference(const std::string& program) {
    const auto prefix = uiFolder().parent_path() / ("zx4-http-bench-nginx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(prefix / "logs");
    const auto config = prefix / "nginx.conf";
    std::ofstream(config) << "daemon off; master_process off; worker_processes 1; error_log " << (prefix / "logs/error.log").string()
                          << "; pid " << (prefix / "nginx.pid").string() << ";\nevents { worker_connections 1024; }\n"
                          << "http { access_log off; keepalive_requests 1000000; server { listen 127.0.0.1:" << kPort
                          << "; root " << uiFolder().string() << "; } }\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      pinCallingThread(cores().server);
      ::execl(program.c_str(), program.c_str(), "-p", prefix.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    waitUntilListening();
  }
  ~NginxReference() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  void waitUntilListening() {
    asio::io_context io;
    for (int attempt = 0; attempt < 100; ++attempt) {
      tcp::socket socket(io);
      boost::system::error_code error;
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), kPort), error);
      if (!error) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  pid_t pid_ = -1;
};

constexpr long kStaticPerIteration = 20'000;

void KeepAliveStaticFile(benchmark::State& state) { measureServer(state, kStaticPerIteration, 1, kStaticTarget); }
BENCHMARK(KeepAliveStaticFile)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through a control-strand route and the blocking pool: the
// path every UI file took before the cache, measured in the same run.
void KeepAliveStaticFileThroughControl(benchmark::State& state) {
  measureServer(state, kStaticPerIteration, 1, kControlStaticTarget);
}
BENCHMARK(KeepAliveStaticFileThroughControl)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file, the same clients, from nginx (skipped when not installed).
void KeepAliveStaticFileNginx(benchmark::State& state) {
  const auto program = NginxReference::binary();
  if (!program) {
    state.SkipWithError("nginx is not installed: no reference figure (install Debian's nginx to compare)");
    return;
  }
  const NginxReference nginx(*program);
  const auto connections = static_cast<int>(state.range(0));
  double serverCpu = 0;
  double clientCpu = 0;
  for (auto _ : state) {
    const double before = bench::processCpuSeconds(nginx.pid());
    const auto load = drive(kStaticPerIteration, connections, 1, NginxReference::kPort, kStaticTarget);
    if (!allAnswered(state, load)) return;
    serverCpu += bench::processCpuSeconds(nginx.pid()) - before;
    clientCpu += load.cpuSeconds;
  }
  const double requests = static_cast<double>(state.iterations() * kStaticPerIteration);
  state.SetItemsProcessed(state.iterations() * kStaticPerIteration);
  state.counters["server_cpu_us_per_request"] = serverCpu / requests * 1e6;
  state.counters["client_cpu_us_per_request"] = clientCpu / requests * 1e6;
}
BENCHMARK(KeepAliveStaticFileNginx)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Records go to standard error only, and only warnings, so that the
  // figures stay readable.
  const CorrectedClock correctedClock;
  LogSinks logSinks(correctedClock);
  configureLogging(logSinks, LogLevel::warning, std::nullopt);
  benchmark::Initialize(&argc, argv);
  // The server's threads inherit the first core; the clients pin themselves.
  cpu_set_t everything;
  ::sched_getaffinity(0, sizeof(everything), &everything);
  pinCallingThread(cores().server);
  server();
  if (cores().split) {
    ::pthread_setaffinity_np(::pthread_self(), sizeof(everything), &everything);
    std::printf("server threads and nginx on core %s, client threads on core(s) %s\n",
                coreList(cores().server).c_str(), coreList(cores().clients).c_str());
  } else {
    std::printf("one core: server and client threads share it\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(uiFolder(), ignored);
  std::filesystem::remove_all(uiFolder().parent_path() / ("zx4-http-bench-nginx-" + std::to_string(::getpid())), ignored);
  return 0;
}
