/*
 * Runs a private PipeWire daemon as a child process, with its sockets, configuration, state and
 * home in one temporary folder, so it stays apart from the user's own session. The constructor
 * fills that folder before it launches the daemon, then polls with pw-cli until the daemon
 * answers. The command line tools run in the daemon's environment and so reach this instance,
 * while programs under test get a smaller environment that also selects PipeWire's JACK library.
 * The child's pid ties the methods together: without a live child, signals and shutdown do
 * nothing.
 */
#include "support/pipewire_server.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/process.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPipeWire = "/usr/bin/pipewire";
constexpr const char* kCli = "/usr/bin/pw-cli";
constexpr const char* kMetadata = "/usr/bin/pw-metadata";
constexpr const char* kLink = "/usr/bin/pw-link";

// The stand-in interface: a test tone whose ports the adapter sets up at
// once (no session manager configures them), two channels in PipeWire's
// own layout, which its JACK flags physical as a sound card's.
constexpr const char* kStandIn = R"(context.spa-libs = {
    audiotestsrc = audiotestsrc/libspa-audiotestsrc
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = audiotestsrc
            node.name        = "stand-in"
            node.description = "Stand-in line in"
            media.class      = "Audio/Source"
            adapter.auto-port-config = { mode = dsp monitor = false control = false position = preserve }
        }
    }
]
)";

}  // namespace

PipeWireServer::PipeWireServer() : folder_("zx4-pipewire") {
  for (const char* sub : {"run", "state", "home", "config/pipewire/pipewire.conf.d"}) {
    std::filesystem::create_directories(folder_ / sub);
  }
  // Replaces whatever mode the umask left with 0700, as a runtime directory must belong to its
  // user alone.
  std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(folder_ / "config/pipewire/pipewire.conf.d/stand-in.conf") << kStandIn;
  ready_ = launch();
}

PipeWireServer::~PipeWireServer() { stop(); }

bool PipeWireServer::installed() {
  return std::filesystem::exists(kPipeWire) && std::filesystem::exists(kMetadata) && !jackLibraryFolder().empty();
}

std::string PipeWireServer::jackLibraryFolder() {
  std::error_code error;
  // With the error code, an unreadable /usr/lib gives an empty loop rather than an exception, and
  // the result is then the empty string.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    const auto folder = entry.path() / "pipewire-0.3" / "jack";
    if (std::filesystem::exists(folder / "libjack.so.0", error)) return folder.string();
  }
  return {};
}

std::vector<std::string> PipeWireServer::serverEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "PIPEWIRE_RUNTIME_DIR=" + (folder_ / "run").string(),
          "XDG_CONFIG_HOME=" + (folder_ / "config").string(), "XDG_STATE_HOME=" + (folder_ / "state").string(),
          // No session bus: the modules that want one go without it.
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "run" / "no-bus").string(),
          "HOME=" + (folder_ / "home").string()};
}

std::vector<std::string> PipeWireServer::clientEnvironment() const {
  // The loader searches this folder before the system ones, so a client linked to libjack.so.0
  // gets PipeWire's.
  return {"LD_LIBRARY_PATH=" + jackLibraryFolder(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
          "PIPEWIRE_RUNTIME_DIR=" + (folder_ / "run").string()};
}

std::string PipeWireServer::log() const {
  std::ifstream in(folder_ / "pipewire.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PipeWireServer::answers() const {
  return runProcess(kCli, {"info", "0"}, serverEnvironment(), 10).exitStatus == 0;
}

bool PipeWireServer::launch() {
  pid_ = startServerChild({kPipeWire}, (folder_ / "pipewire.log").string(), serverEnvironment());
  if (pid_ <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (answers()) return true;
    // This wait is also the pause between two polls. A daemon that has exited ends the launch
    // early; one that is merely slow keeps its pid, so that the destructor still stops it.
    if (exitOf(pid_, 20ms)) {
      pid_ = -1;
      return false;
    }
  }
  return false;
}

void PipeWireServer::end(int signalNumber) {
  // The guard matters: kill() with pid -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, signalNumber);
  if (!exitOf(pid_, 20s)) {
    ::kill(pid_, SIGKILL);
    exitOf(pid_, 20s);
  }
  pid_ = -1;
  ready_ = false;
}

void PipeWireServer::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PipeWireServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void PipeWireServer::stop() {
  // A stopped process acts on SIGTERM only once it continues; without this, a frozen daemon would
  // sit out the 20 s and be killed.
  resume();
  end(SIGTERM);
}
void PipeWireServer::kill() { end(SIGKILL); }

bool PipeWireServer::restart() {
  end(SIGTERM);
  ready_ = launch();
  return ready_;
}

// For example, forceRate(44100) runs "pw-metadata -n settings 0 clock.force-rate 44100"; a value
// of 0 lifts the force again.
bool PipeWireServer::setClock(const std::string& key, unsigned value) {
  return runProcess(kMetadata, {"-n", "settings", "0", key, std::to_string(value)}, serverEnvironment(), 10)
             .exitStatus == 0;
}

bool PipeWireServer::disconnect(const std::string& output, const std::string& input) {
  return runProcess(kLink, {"-d", output, input}, serverEnvironment(), 10).exitStatus == 0;
}

bool PipeWireServer::forceRate(unsigned rate) { return setClock("clock.force-rate", rate); }
bool PipeWireServer::forceQuantum(unsigned frames) { return setClock("clock.force-quantum", frames); }

}  // namespace zx4::test
