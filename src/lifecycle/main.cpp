// The process entry: logging first, the banner, then either the device
// listing or the server, whose run decides how the process ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "lifecycle/descriptor_limit.hpp"
#include "lifecycle/device_listing.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "lifecycle/menu_bar.hpp"
#include "lifecycle/process_exit.hpp"
#include "lifecycle/server_run.hpp"
#include "lifecycle/version_info.hpp"

namespace {

constexpr int kPort = 8080;

std::string debugFilePath() {
  const char* configured = std::getenv("ZX4_LOG_FILE");
  return configured != nullptr ? configured : "/tmp/zx4-debug.log";
}

bool wantsDeviceListing(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--devices") return true;
  }
  return false;
}

// The server's run: boot, serve, and return only when serving has ended.
// The ordered shutdown ends the process itself with its exit status.
zx4::asio::awaitable<void> runServer(zx4::Runtime& runtime) {
  zx4::ServerRunOptions options;
  options.http.hostname = "0.0.0.0";
  options.http.port = kPort;
  options.terminate = zx4::terminateProcess;
  options.ownsProcessSignals = true;
  // From now on the menu's quit asks for the ordered shutdown.
  options.onLifecycleReady = [](std::shared_ptr<zx4::EngineLifecycle> lifecycle) {
    zx4::MenuBar::shared().setLifecycle(std::move(lifecycle));
  };
  co_await zx4::runServer(runtime, std::move(options));
}

int runServerMode() {
  std::printf("Starting ZX4 server on port %d\n", kPort);
  std::printf("Press Ctrl+C to stop\n\n");
  std::fflush(stdout);

  zx4::Runtime runtime;
  // There is no menu bar to draw on this platform; its one command is still
  // offered, and until the lifecycle exists it ends the process directly.
  zx4::MenuBar::shared().install(runtime.control());
  int exitStatus = 0;
  zx4::asio::co_spawn(runtime.control(), runServer(runtime), [&](std::exception_ptr failure) {
    if (!failure) {
      zx4::Log::server().warning("Server returned without terminating the process — exiting");
      exitStatus = 0;
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        zx4::Log::server().error("Server error", {{"error", error.what()}});
        std::printf("Server error: %s\n", error.what());
      }
      exitStatus = 1;
    }
    runtime.stop();
  });
  runtime.runControlLoop();
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  zx4::configureLogging(zx4::LogLevel::debug, debugFilePath());
  const auto& version = zx4::VersionInfo::current();
  zx4::Log::server().info("Application starting",
                          {{"version", version.version}, {"pid", static_cast<long>(::getpid())}});
  std::printf("\nZX4 Audio Engine v%s\n=======================\n\n", version.version.c_str());
  std::fflush(stdout);

  if (wantsDeviceListing(argc, argv)) return zx4::runDeviceListing();
  // Before anything opens a descriptor the server's limits are measured
  // against.
  zx4::raiseDescriptorLimit();
  return runServerMode();
}
