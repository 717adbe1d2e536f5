#pragma once
// Runs the real HTTPServer in the test process on ephemeral loopback ports,
// with the test's own routes mounted and a temporary audit folder and UI
// folder.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "common/runtime/runtime.hpp"
#include "server/http_server.hpp"
#include "server/static_file_server.hpp"
#include "support/temporary_folder.hpp"

namespace zx4::test {

class ServerFixture : public ::testing::Test {
 protected:
  using Routes = std::function<void(HTTPRouter&, WebSocketRouter&)>;

  ServerFixture() { runtime_.startControlThread(); }
  // The runtime's threads end, and the handlers it still holds go, before
  // the server and the promises they use: a run that a failed test left
  // going is destroyed, never resumed on a server already gone.
  ~ServerFixture() override { runtime_.shutdown(); }

  void SetUp() override {
    std::filesystem::create_directories(base_ / "static" / "css");
    std::ofstream(base_ / "static" / "index.html") << "<h1>ZX4</h1>";
    std::ofstream(base_ / "static" / "css" / "app.css") << "body{}";
    std::ofstream(base_ / "secret.txt") << "secret";
  }

  void TearDown() override { stopServer(); }

  // Starts the server and waits until it listens; false when its run ended
  // first (then runFailure() tells why).
  bool start(Routes routes, std::function<void(HTTPServer::Options&)> configure = {}) {
    HTTPServer::Options options;
    options.hostname = "127.0.0.1";
    options.port = 0;
    options.staticFiles = std::make_shared<const StaticFileServer>(base_ / "static");
    options.auditDirectory = base_ / "audit";
    options.resolveTls = [] { return std::optional<HTTPSPair>{}; };
    options.mountRoutes = std::move(routes);
    options.onListening = [this](const std::vector<unsigned short>& ports) { listening_.set_value(ports); };
    if (configure) configure(options);
    server_ = std::make_unique<HTTPServer>(runtime_, std::move(options));
    asio::co_spawn(runtime_.control(), server_->run(),
                   [this](std::exception_ptr failure) { finished_.set_value(failure); });
    auto ports = listening_.get_future();
    auto finished = finished_.get_future().share();
    finishedFuture_ = finished;
    for (;;) {
      if (ports.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
        ports_ = ports.get();
        return true;
      }
      if (finished.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
    }
  }

  // Stops the listeners and waits for the run to return.
  void stopServer() {
    if (!server_) return;
    server_->stop();
    ASSERT_EQ(finishedFuture_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The stop is posted to the control strand; when the run had already
    // ended it may not have run yet, and it uses the server.
    std::promise<void> drained;
    asio::post(runtime_.control(), [&drained] { drained.set_value(); });
    drained.get_future().wait();
    server_.reset();
  }

  std::exception_ptr runFailure() { return finishedFuture_.get(); }

  unsigned short port(std::size_t index = 0) const { return ports_.at(index); }

  std::string auditFile() const {
    std::ifstream file(base_ / "audit" / ("audit-" + auditDay() + ".log"));
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  static std::string auditDay();

  Runtime runtime_{Runtime::Options{2, 2}};
  TemporaryFolder folder_{"zx4-server"};
  std::filesystem::path base_ = folder_.path();
  std::unique_ptr<HTTPServer> server_;
  std::promise<std::vector<unsigned short>> listening_;
  std::promise<std::exception_ptr> finished_;
  std::shared_future<std::exception_ptr> finishedFuture_;
  std::vector<unsigned short> ports_;
};

}  // namespace zx4::test
