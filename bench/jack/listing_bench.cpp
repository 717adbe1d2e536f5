// How soon `GET /api/devices` lists a JACK server that starts after zx4:
// rounds of a dummy JACK 2 server stopped and started again under the real
// zx4 binary (temporary HOME, plain HTTP, a private network namespace). A
// round's time runs from the server's socket accepting connections to the
// first answer of `GET /api/devices`, asked every
// 20 ms, that lists it: the socket taking connections is the first that a
// client can see of the server, looked for every 2 ms.
//
// Two cases: "watch", one zx4 that follows the server with nothing chosen;
// "engine", a fresh zx4 each round whose saved configuration names the
// server, so that it waits for it and starts its engine on it as the server
// comes up (the engine's client then opens beside the watch's).
//
// Usage: kUsage below (--help prints it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "machine_readings.hpp"
#include "platform/jack_server_socket.hpp"
#include "settings/global_settings.hpp"
#include "support/api_server.hpp"
#include "support/jack_server.hpp"
#include "usage.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: jack_listing_bench [--rounds N] [--case watch|engine] [--launcher PROGRAM]\n"
    "  N: rounds of each case, 10 by default. Without --case, both in turn.\n"
    "  PROGRAM starts zx4 (e.g. ../shared/tools/slow-jack-notify).\n"
    "  Pin it with taskset: the server and zx4 inherit the cores.\n";

using namespace zx4;
using nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds every,
               std::chrono::seconds limit = 90s) {
  const auto end = Steady::now() + limit;
  while (!condition()) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

bool listed(test::APIServer& server, const std::string& uid) {
  const auto devices = json::parse(server.request("GET", "/api/devices").body, nullptr, false);
  if (!devices.is_array()) return false;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const json& device) { return device.is_object() && device.value("uid", "") == uid; });
}

void seedHome(const test::APIServer& server, const std::string& uid, bool chooseServer) {
  GlobalSettingsFile settings;
  settings.settings.sync.ntpEnabled = false;
  std::ofstream(server.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  if (!chooseServer) return;
  std::ofstream(server.home() / ".zx4" / "audio-config.json")
      << R"({"version":1,"config":{"sampleRate":48000,"bufferSize":256,"inputDeviceUID":")" << uid
      << R"(","outputDeviceUID":")" << uid << R"("}})";
}

std::unique_ptr<test::APIServer> startZx4(const test::JackServer& jack, bool chooseServer,
                                          const std::vector<std::string>& launcher) {
  auto server = std::make_unique<test::APIServer>();
  seedHome(*server, "jack:" + jack.name(), chooseServer);
  if (!server->start({.runEngine = false, .environment = {"ZX4_JACK_SERVER=" + jack.name()}, .launcher = launcher})) {
    return nullptr;
  }
  return server;
}

// One round on a stopped server: the seconds from its socket first taking a
// connection to its listing, or a negative figure when it was not listed
// within the limit. The times are taken on a thread of their own, since the
// server's start returns only once a client of ours has opened on it (and
// the server must be started by this thread: it ends with the thread that
// started it).
double timeListing(test::APIServer& server, test::JackServer& jack) {
  const std::string uid = "jack:" + jack.name();
  double seconds = -1;
  std::thread timing([&] {
    if (!waitUntil([&] { return platform::jackServerAnswers(jack.name()); }, 2ms, 30s)) return;
    const auto accepted = Steady::now();
    if (!waitUntil([&] { return listed(server, uid); }, 20ms)) return;
    seconds = std::chrono::duration<double>(Steady::now() - accepted).count();
  });
  if (!jack.restart()) std::fprintf(stderr, "the JACK server did not start again:\n%s\n", jack.log().c_str());
  timing.join();
  return seconds;
}

void printFigures(const char* name, std::vector<double> seconds, int missed) {
  std::sort(seconds.begin(), seconds.end());
  std::printf("| %s | %zu | %d |", name, seconds.size(), missed);
  if (seconds.empty()) {
    std::printf(" – | – | – |\n");
    return;
  }
  std::printf(" %.2f s | %.2f s | %.2f s |\n", seconds.front(), bench::percentile(seconds, 0.5), seconds.back());
  std::fflush(stdout);
}

int runCase(const std::string& name, int rounds, const std::vector<std::string>& launcher) {
  const bool engine = name == "engine";
  test::JackServer jack;
  if (!jack.ready()) {
    std::fprintf(stderr, "the JACK server did not start:\n%s\n", jack.log().c_str());
    return 1;
  }
  jack.stop();
  std::unique_ptr<test::APIServer> server;
  std::vector<double> seconds;
  int missed = 0;
  for (int round = 0; round < rounds; ++round) {
    if (engine) server.reset();  // one zx4 at a time on the port
    if (!server) server = startZx4(jack, engine, launcher);
    if (!server) {
      std::fprintf(stderr, "zx4 did not start\n");
      return 1;
    }
    const double taken = timeListing(*server, jack);
    if (taken < 0) {
      ++missed;
      std::fprintf(stderr, "round %d: not listed; GET /api/devices answers:\n%s\n", round,
                   server->request("GET", "/api/devices").body.c_str());
    } else {
      seconds.push_back(taken);
    }
    jack.stop();
    if (!engine) waitUntil([&] { return !listed(*server, "jack:" + jack.name()); }, 50ms, 30s);
  }
  printFigures(name.c_str(), seconds, missed);
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  zx4::bench::answerHelp(argc, argv, kUsage);
  int rounds = 10;
  std::string only;
  std::vector<std::string> launcher;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--launcher") == 0) launcher = {argv[i + 1]};
  }
  if (!test::enterPrivateNetworkOnce()) {
    std::fprintf(stderr, "no private network namespace on this system\n");
    return 1;
  }
  std::printf("jack_listing_bench on core(s) %s, %d rounds a case%s; load average %s\n\n",
              bench::allowedCores().c_str(), rounds, launcher.empty() ? "" : (", zx4 under " + launcher[0]).c_str(),
              bench::loadAverage().c_str());
  std::printf("| case | listed | not within 90 s | fastest | median | slowest |\n|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  for (const char* name : {"watch", "engine"}) {
    if (only.empty() || only == name) status |= runCase(name, rounds, launcher);
  }
  return status;
}
