// The process entry: logging first, the banner, then either the device
// listing or the server, whose run decides how the process ends. The entry
// owns what the whole process shares: the corrected clock and the log sinks
// (handed to the loggers), the audio hardware (handed to the server's run or
// the device listing), and the status bar with its menu bar; they live in
// main's frame, which stays until the process ends.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/paths.hpp"
#include "common/process/version_info.hpp"
#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "lifecycle/descriptor_limit.hpp"
#include "lifecycle/device_listing.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "lifecycle/menu_bar.hpp"
#include "lifecycle/process_exit.hpp"
#include "lifecycle/server_run.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/status_bar.hpp"

namespace {

constexpr int kPort = 8080;

// Left to itself the allocator raises its threshold for mapping a block on
// its own each time such a block is freed, and then serves a take's large
// buffers (read block, conversion buffers) from the heaps of the threads
// that made them, which keep them after the take. A fixed threshold keeps
// every large buffer mapped alone, handed back whole when it is freed.
// Fixing it also fixes the threshold above which free memory at a heap's
// top is handed back (trimmed) at its 128 KiB default: the network thread
// then gave heap back and took it again around every answer body. The trim
// threshold is set apart, high: what stays in the heaps is the small blocks'
// churn, and a take's large buffers are mapped alone whatever it is.
constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;

void keepLargeBlocksMapped() {
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

// A write to a peer that went away must fail with EPIPE, not end the
// process: libjack writes to its server's socket, which closes when the
// server stops, at any moment of a client's open or close. The network
// layer sends with MSG_NOSIGNAL already; children get the default back
// (certificate_provisioner.cpp).
void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

std::string debugFilePath() {
  const char* configured = std::getenv("ZX4_LOG_FILE");
  return configured != nullptr ? configured : "/tmp/zx4-debug.log";
}

// The console shows info and above unless ZX4_CONSOLE_LEVEL names another
// level; the debug file keeps every debug record either way.
zx4::LogLevel readConsoleLevel() {
  const char* configured = std::getenv("ZX4_CONSOLE_LEVEL");
  if (configured == nullptr) return zx4::LogLevel::info;
  const auto level = zx4::logLevelNamed(configured);
  if (level) return *level;
  std::fprintf(stderr, "zx4: ZX4_CONSOLE_LEVEL=%s is not a level; the console shows info and above\n", configured);
  return zx4::LogLevel::info;
}

zx4::LogLevel consoleLevel() {
  static const zx4::LogLevel level = readConsoleLevel();
  return level;
}

// Until the server listens, the console shows notices and above only, unless
// ZX4_CONSOLE_LEVEL asks for a level: the start-up's forty-odd info records
// would bury the two lines an operator looks for (whether the engine started,
// and where the server answers).
zx4::LogLevel startUpConsoleLevel() {
  return std::getenv("ZX4_CONSOLE_LEVEL") == nullptr ? zx4::LogLevel::notice : consoleLevel();
}

constexpr const char* kUsage =
    "Usage: zx4 [--devices | --help | --version]\n"
    "Runs the ZX4 audio engine: HTTP on port 8080, HTTPS on 8443 when a certificate pair is served.\n"
    "\n"
    "  --devices   list the audio devices and exit\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n";

enum class EntryMode { server, devices, help, version, refused };

// Every argument must be known; help wins over the others.
EntryMode entryMode(int argc, char** argv) {
  EntryMode mode = EntryMode::server;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      mode = EntryMode::help;
    } else if (argument == "--version") {
      if (mode != EntryMode::help) mode = EntryMode::version;
    } else if (argument == "--devices") {
      if (mode == EntryMode::server) mode = EntryMode::devices;
    } else {
      std::fprintf(stderr, "zx4: unknown argument '%s'\n%s", argv[i], kUsage);
      return EntryMode::refused;
    }
  }
  return mode;
}

// The server's run: boot, serve, and return only when serving has ended.
// The ordered shutdown ends the process itself with its exit status.
zx4::asio::awaitable<void> runServer(zx4::Runtime& runtime, std::shared_ptr<zx4::platform::AudioHardware> hardware,
                                     std::shared_ptr<zx4::CorrectedClock> clock, zx4::LogSinks& logSinks,
                                     zx4::MenuBar& menuBar) {
  zx4::ServerRunOptions options;
  options.hardware = std::move(hardware);
  options.clock = std::move(clock);
  options.logRing = &logSinks.ring();
  options.http.hostname = "0.0.0.0";
  options.http.port = kPort;
  options.terminate = zx4::terminateProcess;
  options.ownsProcessSignals = true;
  // The banner names the HTTPS port once the start-up has decided to serve it.
  options.http.onListening = [](const std::vector<unsigned short>& ports) {
    zx4::setConsoleLevel(consoleLevel());
    if (ports.size() < 2) return;
    std::printf("Serving HTTPS on port %u; plain HTTP on port %u answers on 127.0.0.1 only\n",
                static_cast<unsigned>(ports[1]), static_cast<unsigned>(ports[0]));
    std::fflush(stdout);
  };
  // From now on the menu's quit asks for the ordered shutdown.
  options.onLifecycleReady = [&menuBar](std::shared_ptr<zx4::EngineLifecycle> lifecycle) {
    menuBar.setLifecycle(std::move(lifecycle));
  };
  co_await zx4::runServer(runtime, std::move(options));
}

[[noreturn]] void runServerMode(std::shared_ptr<zx4::CorrectedClock> clock, zx4::LogSinks& logSinks) {
  std::printf("Starting ZX4 server on port %d\n", kPort);
  std::printf("Press Ctrl+C to stop\n\n");
  std::fflush(stdout);
  const auto hardware = zx4::platform::processAudioHardware();

  // There is no menu bar to draw on this platform; its one command is still
  // offered, and until the lifecycle exists it ends the process directly.
  zx4::platform::StatusBar statusBar;
  zx4::MenuBar menuBar(statusBar, zx4::terminateProcess);
  zx4::Runtime runtime;
  menuBar.install(runtime.control());
  int exitStatus = 0;
  zx4::asio::co_spawn(runtime.control(), runServer(runtime, hardware, std::move(clock), logSinks, menuBar),
                      [&](std::exception_ptr failure) {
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
  // Ended as the ordered shutdown ends it: a thread may still be inside
  // libjack (a close or an open not waited for), which neither a join nor
  // the static destructors may meet.
  zx4::terminateProcess(exitStatus);
}

}  // namespace

int main(int argc, char** argv) {
  ignoreBrokenPipes();
  keepLargeBlocksMapped();
  const EntryMode mode = entryMode(argc, argv);
  if (mode == EntryMode::refused) return 2;
  if (mode == EntryMode::help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const auto& version = zx4::VersionInfo::current();
  if (mode == EntryMode::version) {
    std::printf("zx4 %s (commit %s)\n", version.version.c_str(), version.commit.c_str());
    return 0;
  }

  // Every record is stamped by the corrected clock the NTP service sets.
  const auto clock = std::make_shared<zx4::CorrectedClock>();
  zx4::LogSinks logSinks(*clock);
  // The debug file is made anew at each start of the server. A listing is
  // no start: a server running beside it keeps writing into that file, so
  // the listing leaves it alone and logs to standard error only. Whatever
  // another user planted at the name leaves the log in ~/.zx4.
  const std::optional<std::string> debugFile =
      mode == EntryMode::devices ? std::nullopt : std::optional(debugFilePath());
  zx4::configureLogging(logSinks, zx4::LogLevel::debug, debugFile, startUpConsoleLevel(),
                        (zx4::paths::stateDirectory() / "zx4-debug.log").string());
  zx4::Log::server().info("Application starting",
                          {{"version", version.version}, {"pid", static_cast<long>(::getpid())}});
  std::printf("\nZX4 Audio Engine v%s\n=======================\n\n", version.version.c_str());
  std::fflush(stdout);

  if (mode == EntryMode::devices) {
    return zx4::runDeviceListing(*zx4::platform::processAudioHardware());
  }
  // Before anything opens a descriptor the server's limits are measured
  // against.
  zx4::raiseDescriptorLimit();
  runServerMode(clock, logSinks);
}
