// Small JSON requests per second through the whole frame: one io thread,
// keep-alive connections, each request parsed, passed through the middleware
// to a trivial handler on the control strand and answered. The load comes
// from event-driven clients (like wrk): two client threads drive the given
// number of connections, each sending its next request when the answer to
// the previous one is in.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "server/http_server.hpp"
#include "server/static_file_server.hpp"

namespace {

using namespace zx4;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One server for the whole run: a runtime with a single io thread.
class BenchServer {
 public:
  BenchServer() : runtime_(Runtime::Options{1, 2}) {
    runtime_.startControlThread();
    HTTPServer::Options options;
    options.hostname = "127.0.0.1";
    options.port = 0;
    options.staticFiles = std::make_shared<const StaticFileServer>(std::nullopt);
    options.auditDirectory = std::filesystem::temp_directory_path() / "zx4-http-bench-audit";
    options.resolveTls = [] { return std::optional<HttpsPair>{}; };
    options.mountRoutes = [](HttpRouter& router, WebSocketRouter&) {
      router.get("/api/bench", [](HttpRequest&) -> asio::awaitable<HttpResponse> {
        co_return HttpResponse::json(HttpStatuses::ok, R"({"ok":true,"value":42})");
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

struct Batch {
  std::atomic<long> remaining;
  std::atomic<long> failures{0};
};

// One client connection: `depth` requests written at once, then their
// answers read, until the batch is used up.
asio::awaitable<void> client(tcp::socket socket, std::shared_ptr<Batch> batch, int depth) {
  std::string requests;
  for (int i = 0; i < depth; ++i) requests += "GET /api/bench HTTP/1.1\r\nHost: localhost\r\nUser-Agent: http_bench\r\n\r\n";
  std::string buffer;
  while (batch->remaining.fetch_sub(depth, std::memory_order_relaxed) > 0) {
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(requests), kTuple);
    if (writeError) break;
    for (int answer = 0; answer < depth; ++answer) {
      auto [readError, headerEnd] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", kTuple);
      if (readError) {
        batch->failures.fetch_add(1, std::memory_order_relaxed);
        co_return;
      }
      const auto lengthAt = buffer.find("Content-Length: ");
      const std::size_t whole = headerEnd + std::stoul(buffer.substr(lengthAt + 16));
      if (buffer.size() < whole) {
        std::string rest(whole - buffer.size(), '\0');
        auto [bodyError, bodySize] = co_await asio::async_read(socket, asio::buffer(rest), kTuple);
        if (bodyError) co_return;
        buffer += rest;
      }
      buffer.erase(0, whole);
    }
  }
}

// Sends `total` requests over `connections` keep-alive connections.
void drive(long total, int connections, int depth) {
  asio::io_context io;
  auto batch = std::make_shared<Batch>();
  batch->remaining = total;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server().port());
  for (int i = 0; i < connections; ++i) {
    tcp::socket socket(io);
    socket.connect(endpoint);
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(io, client(std::move(socket), batch, depth), asio::detached);
  }
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
}

void KeepAliveJsonRequests(benchmark::State& state) {
  const auto connections = static_cast<int>(state.range(0));
  constexpr long kPerIteration = 20'000;
  for (auto _ : state) drive(kPerIteration, connections, 1);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(KeepAliveJsonRequests)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void PipelinedJsonRequests(benchmark::State& state) {
  constexpr long kPerIteration = 50'000;
  for (auto _ : state) drive(kPerIteration, static_cast<int>(state.range(0)), 16);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(PipelinedJsonRequests)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Records go to standard error only, and only warnings, so that the
  // figures stay readable.
  configureLogging(LogLevel::warning, std::nullopt);
  benchmark::Initialize(&argc, argv);
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
